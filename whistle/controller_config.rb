# The screen that maps a joystick SDL has no game-controller mapping for:
# the player presses each of 25 controls on a picture of a game pad in
# turn, tries the result, and the mapping is saved (FFI::Misc
# add_controller_config) and the joystick becomes a player's controller.
# While it shows, the game's own tick does not run.
module FWX
  class Controller
    class Config
      # [x, y (lower-left corner of the 41x41 highlight), label, binding name]
      PARTS = [
        [919, 282, 'A button', 'a'],
        [960, 323, 'B button', 'b'],
        [878, 323, 'X button', 'x'],
        [919, 365, 'Y button', 'y'],
        [433, 246, 'left stick left', '-leftx'],
        [497, 246, 'left stick right', '+leftx'],
        [466, 283, 'left stick up', '-lefty'],
        [466, 218, 'left stick down', '+lefty'],
        [466, 246, 'left stick button', 'leftstick'],
        [741, 246, 'right stick left', '-rightx'],
        [802, 246, 'right stick right', '+rightx'],
        [773, 283, 'right stick up', '-righty'],
        [773, 218, 'right stick down', '+righty'],
        [772, 246, 'right stick button', 'rightstick'],
        [263, 465, 'left shoulder button', 'leftshoulder'],
        [263, 503, 'left trigger', 'lefttrigger'],
        [977, 465, 'right shoulder button', 'rightshoulder'],
        [977, 503, 'right trigger', 'righttrigger'],
        [318, 365, 'D-pad up', 'dpup'],
        [360, 322, 'D-pad right', 'dpright'],
        [318, 280, 'D-pad down', 'dpdown'],
        [275, 322, 'D-pad left', 'dpleft'],
        [570, 402, 'select/back button', 'back'],
        [619, 448, 'guide/home button', 'guide'],
        [669, 402, 'start button', 'start']
      ].map(&:freeze).freeze

      # The parts whose binding may merge with the next part's into one
      # full axis.
      MINUS_PARTS = ['-leftx', '-lefty', '-rightx', '-righty'].freeze

      PICTURE = 'fenwhistle-controller.png'
      HIGHLIGHT_SIZE = 41

      # An axis binds once it went this far from where it started and came
      # back this close to it.
      AXIS_FAR = 16000
      AXIS_BACK = 10000

      UNKNOWN_MESSAGE = "We don't recognize this controller, so tell us about it!"
      HELP_TEXT = '[ESCAPE]: Ignore controller, [BACKSPACE]: Go back one button, [SPACE]: Skip this button'
      DISABLE_HINT = '(You can disable this screen with $fwx.disable_controller_config at the top of main.rb)'
      TRYOUT_MESSAGE = 'Now play around with the controller, and make sure it feels right!'
      TRYOUT_HELP = '[ESCAPE]: Reconfigure, [SPACE]: Save this configuration'

      attr_reader :runtime, :disabled, :raw_joysticks, :target, :parts, :bindings, :used_bindings,
                  :current_part, :playing_around, :joystick_state, :fading, :toggled_at,
                  :animation_duration, :part_alpha, :part_alpha_increment
      attr_writer :disabled

      def initialize(runtime)
        @runtime = runtime
        @disabled = false
        @raw_joysticks = {}
        @target = nil
        @parts = PARTS
        @animation_duration = 90
        @fading = 0
        @toggled_at = 0
        __reset_configuration__
      end

      # The game's tick waits while a joystick is being configured or tried.
      # Not while the screen is disabled or cannot show (a reset put the
      # tick count back): the game would otherwise never run again.
      def should_tick?
        return false if @disabled
        # Nothing configured or tried, the case of nearly every tick, is
        # told before the tick count is asked.
        return false if @target.nil? && !@playing_around

        Kernel.tick_count >= 0
      end

      # Raw joystick calls, forwarded by the runtime's CBridge.

      def rawjoystick_connected(jid, name, guid)
        return nil if jid < 0

        @raw_joysticks[jid] = { name: name, guid: guid }
        nil
      end

      def rawjoystick_disconnected(jid)
        @raw_joysticks.delete(jid)
        @runtime.ffi_misc.close_raw_joystick(jid)
        if @target && @target[0] == jid
          @target[0] = nil
          # The try-out phase would otherwise keep the screen up for a pad
          # that is gone.
          @playing_around = false
          __start_fade__(-1) unless @fading == -1
        end
        nil
      end

      def rawjoystick_axis(jid, axis, value)
        return nil unless __accepts__(jid)

        axes = @joystick_state[:axes]
        st = axes[axis]
        unless st
          st = { moving: true, startingval: value, currentval: value, farthestval: value }
          axes[axis] = st
        end
        st[:currentval] = value
        start = st[:startingval]
        st[:farthestval] = value if (value - start).abs > (st[:farthestval] - start).abs
        return nil if @playing_around

        farthest = st[:farthestval]
        if (farthest - start).abs >= AXIS_FAR && (value - start).abs <= AXIS_BACK
          # The sweep is used up, taken or refused: a refused one must not
          # keep the axis's other direction from ever binding.
          st[:farthestval] = start
          set_binding("#{farthest < 0 ? '-' : '+'}a#{axis}")
        end
        nil
      end

      def rawjoystick_hat(jid, hat, value)
        return nil unless __accepts__(jid)

        @joystick_state[:hats][hat] = value
        set_binding("h#{hat}.#{value}") if value != 0 && !@playing_around
        nil
      end

      def rawjoystick_button(jid, button, pressed)
        return nil unless __accepts__(jid)

        @joystick_state[:buttons][button] = pressed
        set_binding("b#{button}") if pressed && !@playing_around
        nil
      end

      # Binds `text` to the current part and moves on, unless another part
      # already has it.
      def set_binding(text)
        owner = @used_bindings[text]
        return false if owner && owner != @current_part

        @bindings[@current_part] = text
        @used_bindings[text] = @current_part
        next_part
        true
      end

      def next_part
        __reset_axes__
        if @current_part >= PARTS.length - 1
          @playing_around = true
        else
          @current_part += 1
        end
        nil
      end

      def previous_part
        return nil if @current_part < 1

        @current_part -= 1
        text = @bindings.delete(@current_part)
        @used_bindings.delete(text) if text
        __reset_axes__
        nil
      end

      # One frame of the screen: true when it drew (the game's tick is then
      # skipped).
      def tick(args)
        return false if @disabled

        if @playing_around
          play_around(args)
          return true
        end
        choose_target if @target.nil?
        return false if @target.nil?

        keys = args.inputs.keyboard.key_down
        if @fading == 0
          if keys.escape
            __start_fade__(-1)
          elsif keys.backspace
            previous_part
          elsif keys.space
            next_part
          end
        end
        level = __fade_level__
        if @fading == -1 && level <= 0
          __drop_target__
          return false
        end
        # Skipping the last part leads to the try-out, whose keys count from
        # the next frame on.
        if @playing_around
          __draw_play_around__(args)
          return true
        end

        render_basics(args, @fading == -1 ? nil : UNKNOWN_MESSAGE, level)
        return true if level < 255

        w = args.grid.w
        out = args.outputs.reserved
        out << __label__((w / 2).to_i, 575, "Please press the #{PARTS[@current_part][2]}.", 0, 255)
        __highlight__(args, @current_part, @part_alpha)
        out << __label__((w / 2).to_i, 90, HELP_TEXT, 0, 255)
        out << __label__((w / 2).to_i, 60, DISABLE_HINT, 0, 255) unless @runtime.production
        __pulse__
        true
      end

      # The first waiting joystick with an id and a GUID; the others before
      # it are dropped.
      def choose_target
        until @raw_joysticks.empty?
          jid = @raw_joysticks.keys.first
          details = @raw_joysticks.delete(jid)
          guid = details[:guid]
          next if jid < 0 || guid.nil? || guid.to_s.empty?

          @target = [jid, details]
          __reset_configuration__
          __start_fade__(1)
          return @target
        end
        nil
      end

      def play_around(args)
        keys = args.inputs.keyboard.key_down
        if keys.escape
          __reset_configuration__
        elsif keys.space
          save_configuration
        else
          __draw_play_around__(args)
        end
        nil
      end

      # Saves the mapping and makes the target, and every waiting joystick
      # of the same kind, a player's controller; then fades out.
      def save_configuration
        jid, details = @target
        misc = @runtime.ffi_misc
        misc.add_controller_config(build_binding_string)
        misc.convert_rawjoystick_to_controller(jid) if jid.is_a?(Integer) && jid >= 0
        @target[0] = -1
        guid = details[:guid]
        @raw_joysticks.each do |other, d|
          next if other < 0 || d[:guid] != guid

          misc.convert_rawjoystick_to_controller(other)
          d[:guid] = nil
        end
        @playing_around = false
        __start_fade__(-1)
        nil
      end

      # The SDL mapping line of the bindings made.
      def build_binding_string
        entries = []
        i = 0
        while i < PARTS.length
          name = PARTS[i][3]
          binding = @bindings[i]
          if binding.nil?
            i += 1
            next
          end
          if MINUS_PARTS.include?(name)
            full = __full_axis__(binding, @bindings[i + 1])
            if full
              entries << "#{name[1..-1]}:#{full}"
              i += 2
              next
            end
          end
          entries << "#{name}:#{binding}"
          i += 1
        end
        jid, details = @target
        # Commas separate the fields and a line break would end the line
        # the native saves: neither may come from the joystick's name.
        name = details[:name].to_s.tr(",\r\n", '   ')
        "#{details[:guid]},#{name},platform:#{@runtime.platform},#{entries.join(',')}"
      end

      def render_basics(args, message, level)
        grid = args.grid
        w = grid.w
        h = grid.h
        a = level.to_i
        out = args.outputs.reserved
        out << { x: 0, y: 0, w: w, h: h, r: 255, g: 255, b: 255, a: a, primitive_marker: :solid }
        out << { x: 0, y: 0, w: w, h: h, path: PICTURE, a: a }
        name = @target ? @target[1][:name].to_s : ''
        out << __label__((w / 2).to_i, 700, name, 2, a)
        out << __label__((w / 2).to_i, 650, message, 0, a) if message
        nil
      end

      private

      def __accepts__(jid)
        return false unless @target && @fading == 0

        t = @target[0]
        !t.nil? && t == jid
      end

      def __reset_configuration__
        @bindings = {}
        @used_bindings = {}
        @current_part = 0
        @playing_around = false
        @joystick_state = { axes: {}, hats: {}, buttons: {} }
        @part_alpha = 0
        @part_alpha_increment = 10
      end

      # A new part starts every axis's sweep from its start again.
      def __reset_axes__
        @joystick_state[:axes].each_value { |st| st[:farthestval] = st[:startingval] }
      end

      def __start_fade__(direction)
        @fading = direction
        @toggled_at = Kernel.global_tick_count
      end

      # The quint ease, flipped both ways in (fast, then settling) and once
      # out; the keyword form gives the same curve without the general
      # ease's advice to games in the log.
      def __fade_level__
        case @fading
        when 1
          e = FWX::Easing.smooth_stop(start_at: @toggled_at, duration: @animation_duration,
                                      tick_count: Kernel.global_tick_count, power: 5)
          @fading = 0 if e >= 1
          255 * e
        when -1
          255 * FWX::Easing.smooth_start(start_at: @toggled_at, duration: @animation_duration,
                                         tick_count: Kernel.global_tick_count, power: 5, flip: true)
        else
          255
        end
      end

      def __drop_target__
        jid = @target[0]
        @runtime.ffi_misc.close_raw_joystick(jid) if jid.is_a?(Integer) && jid >= 0
        @target = nil
        @fading = 0
        __reset_configuration__
      end

      # "-a0" then "+a0" (or the other way round) as one axis, "a0" or the
      # inverted "a0~"; nil for anything else.
      def __full_axis__(minus_binding, plus_binding)
        first = __half_axis__(minus_binding)
        second = __half_axis__(plus_binding)
        return nil unless first && second
        return nil unless first[1] == second[1] && first[0] != second[0]

        first[0] == '+' ? "a#{first[1]}~" : "a#{first[1]}"
      end

      # [sign, axis number] of a half-axis binding such as "+a1", else nil.
      def __half_axis__(text)
        return nil unless text.is_a?(String) && text.length >= 3
        return nil unless (text[0] == '+' || text[0] == '-') && text[1] == 'a'

        digits = text[2..-1]
        return nil unless digits.bytes.all? { |b| b >= 48 && b <= 57 }

        [text[0], digits]
      end

      def __label__(x, y, text, size, a)
        { x: x, y: y, text: text, size_enum: size, alignment_enum: 1, vertical_alignment_enum: 1,
          r: 0, g: 0, b: 0, a: a }
      end

      # Three red squares round the part, one unit further out each.
      def __highlight__(args, index, alpha)
        part = PARTS[index]
        out = args.outputs.reserved
        3.times do |i|
          out << { x: part[0] - i, y: part[1] - i, w: HIGHLIGHT_SIZE + 2 * i, h: HIGHLIGHT_SIZE + 2 * i,
                   r: 255, g: 0, b: 0, a: alpha, primitive_marker: :border }
        end
      end

      def __pulse__
        @part_alpha += @part_alpha_increment
        if @part_alpha >= 255
          @part_alpha = 255
          @part_alpha_increment = -10
        elsif @part_alpha <= 0
          @part_alpha = 0
          @part_alpha_increment = 10
        end
      end

      # The try-out frame: the parts that the joystick's current input is
      # bound to light up.
      def __draw_play_around__(args)
        render_basics(args, TRYOUT_MESSAGE, 255)
        w = args.grid.w
        args.outputs.reserved << __label__((w / 2).to_i, 90, TRYOUT_HELP, 0, 255)
        state = @joystick_state
        state[:axes].each do |axis, st|
          v = st[:currentval]
          __highlight_bound__(args, "#{v < 0 ? '-' : '+'}a#{axis}") if v.abs >= AXIS_FAR
        end
        state[:hats].each { |hat, v| __highlight_bound__(args, "h#{hat}.#{v}") if v != 0 }
        state[:buttons].each { |button, down| __highlight_bound__(args, "b#{button}") if down }
        nil
      end

      def __highlight_bound__(args, text)
        index = @used_bindings[text]
        __highlight__(args, index, 255) if index
      end
    end
  end

  class Runtime
    def disable_controller_config!
      @controller_config.disabled = true if @controller_config
      nil
    end

    def enable_controller_config!
      @controller_config.disabled = false if @controller_config
      nil
    end

    def disable_controller_config
      disable_controller_config!
    end

    def enable_controller_config
      enable_controller_config!
    end
  end
end
