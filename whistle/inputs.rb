# What the game reads of its players' input (args.inputs): keyboard, mouse,
# four controllers, touches, typed text, the platform's locale and the
# developer server's pending requests, with directional shortcuts that
# prefer the keyboard and fall back to controller one.
module FWX
  class Inputs
    # One key state (down, held or up) seen through the directional
    # shortcuts: the keyboard's arrows, else its scancode keys, else
    # controller one.
    class DirectionalKeyState
      def initialize(inputs, state)
        @inputs = inputs
        @state = state
      end

      def __keys__
        @inputs.keyboard.send(@state)
      end

      def __pad__
        @inputs.controller_one.send(@state)
      end

      def left
        k = __keys__
        k.left_arrow || k.a_scancode || __pad__.left
      end

      def right
        k = __keys__
        k.right_arrow || k.d_scancode || __pad__.right
      end

      def up
        k = __keys__
        k.up_arrow || k.w_scancode || __pad__.up
      end

      def down
        k = __keys__
        k.down_arrow || k.s_scancode || __pad__.down
      end

      def directional_vector
        __keys__.directional_vector || __pad__.directional_vector
      end

      def last_directional_vector
        __keys__.last_directional_vector || __pad__.last_directional_vector
      end

      include DirectionalAxes
      include LastDirectionalAxes
    end

    attr_accessor :touch_enabled, :locale_raw, :locale, :controllers, :keyboard, :mouse, :touch, :text,
                  :http_requests, :finger_one, :finger_two, :finger_left, :finger_right, :pinch_zoom,
                  :multi_touch_finger_up_at, :headset, :last_active, :last_active_at, :last_active_global_at,
                  :application_control, :a11y, :mouse_touch, :history

    def initialize
      @controllers = [Controller.new, Controller.new, Controller.new, Controller.new]
      @keyboard = Keyboard.new
      @mouse = Mouse.new
      @touch = {}
      @text = []
      @http_requests = []
      @pinch_zoom = 0
      @headset = { position: { x: 0.0, y: 0.0, z: 0.0 }, orientation: { x: 0.0, y: 0.0, z: 0.0 } }
      @application_control = { key_down: {}, key_up: {} }
      @a11y = {}
      @mouse_touch = { x: -1000, y: -1000, tracking_speed: 1.0 }
      @key_down = DirectionalKeyState.new(self, :key_down)
      @key_held = DirectionalKeyState.new(self, :key_held)
      @key_up = DirectionalKeyState.new(self, :key_up)
    end

    def touch_center
      __warn_touch_center__
      @mouse_touch
    end

    def touch_center=(value)
      __warn_touch_center__
      @mouse_touch = value
    end

    def controller_one
      @controllers[0]
    end

    def controller_two
      @controllers[1]
    end

    def controller_three
      @controllers[2]
    end

    def controller_four
      @controllers[3]
    end

    def key_down
      @key_down
    end

    def key_held
      @key_held
    end

    def key_up
      @key_up
    end

    def up
      @keyboard.up || controller_one.up
    end

    def down
      @keyboard.down || controller_one.down
    end

    def left
      @keyboard.left || controller_one.left
    end

    def right
      @keyboard.right || controller_one.right
    end

    def directional_vector
      @keyboard.directional_vector || controller_one.directional_vector
    end

    def last_directional_vector
      @keyboard.last_directional_vector || controller_one.last_directional_vector
    end

    include DirectionalAxes
    include LastDirectionalAxes

    # The arrow keys, else controller one's d-pad: -1, 1 or 0.
    def left_right_arrow
      kb = __axis__(@keyboard.left_arrow, @keyboard.right_arrow)
      return kb if kb != 0

      pad = controller_one
      __axis__(pad.directional_left, pad.directional_right)
    end

    def up_down_arrow
      kb = __axis__(@keyboard.down_arrow, @keyboard.up_arrow)
      return kb if kb != 0

      pad = controller_one
      __axis__(pad.directional_down, pad.directional_up)
    end

    alias left_right_directional left_right_arrow
    alias up_down_directional up_down_arrow

    def left_right_perc
      perc = controller_one.left_analog_x_perc
      perc != 0 ? perc : left_right
    end

    def up_down_perc
      perc = controller_one.left_analog_y_perc
      perc != 0 ? perc : up_down
    end

    def left_right_directional_perc
      perc = controller_one.left_analog_x_perc
      perc != 0 ? perc : left_right_directional
    end

    def up_down_directional_perc
      perc = controller_one.left_analog_y_perc
      perc != 0 ? perc : up_down_directional
    end

    alias left_right_with_wasd left_right
    alias up_down_with_wasd up_down
    alias left_right_perc_with_wasd left_right_perc
    alias up_down_perc_with_wasd up_down_perc

    def click
      c = @mouse.click
      c ? c.point : nil
    end

    # Forgets every input of the moment; pointer positions, a11y and the
    # last active device stay.
    def clear
      @mouse.clear
      @keyboard.clear
      @controllers.each(&:clear)
      @touch.clear
      @http_requests = []
      @application_control = { key_down: {}, key_up: {} }
      @finger_one = nil
      @finger_two = nil
      @pinch_zoom = 0
    end

    def serialize
      {
        controller_one: controller_one.serialize, controller_two: controller_two.serialize,
        controller_three: controller_three.serialize, controller_four: controller_four.serialize,
        keyboard: @keyboard.serialize, mouse: @mouse.serialize, text: @text, touch: @touch.keys,
        last_active: @last_active, locale: @locale
      }
    end

    alias to_h serialize

    def inspect
      serialize.to_s
    end

    private

    def __axis__(negative, positive)
      return -1 if negative && !positive
      return 1 if positive && !negative

      0
    end

    def __warn_touch_center__
      return if @touch_center_warned

      @touch_center_warned = true
      if $fwx && $fwx.respond_to?(:ffi_misc)
        $fwx.ffi_misc.log(nil, 2, '* WARNING: ~Inputs#touch_center~ has been renamed to ~Inputs#mouse_touch~.')
      end
    end
  end
end
