# A player's game controller as the game reads it: the key states of its
# buttons (the tick each entered down, held or up), its two sticks with
# the dead zone applied, connection, name and the poses of tracked hands.
module FWX
  class Controller
    # The key state of every button label.
    class Keys
      LABELS = [:up, :down, :left, :right, :a, :b, :x, :y, :l1, :r1, :l2, :r2, :l3, :r3, :start, :select,
                :home, :directional_up, :directional_down, :directional_left, :directional_right].freeze
      ALIASES = {
        dpad_up: :directional_up, up_dpad: :directional_up, dpad_down: :directional_down,
        down_dpad: :directional_down, dpad_left: :directional_left,
        left_dpad: :directional_left, dpad_right: :directional_right, right_dpad: :directional_right,
        back: :select, guide: :home
      }.freeze
      IVARS = LABELS.map { |l| "@#{l}".to_sym }.freeze
      IVAR_OF = LABELS.zip(IVARS).to_h.freeze
      LABEL_OF_IVAR = IVARS.zip(LABELS).to_h.freeze
      LABEL_INDEX = LABELS.each_with_index.to_h.freeze

      attr_accessor(*LABELS)
      attr_accessor :last_directional_vector

      ALIASES.each do |a, l|
        alias_method a, l
        alias_method "#{a}=".to_sym, "#{l}=".to_sym
      end

      def self.label_for(name)
        name = name.to_sym
        ALIASES[name] || name
      end

      # The tick in which the game sees the change.
      def activate(label)
        instance_variable_set(IVAR_OF.fetch(Keys.label_for(label)), InputTicks.tick_count + 1)
      end

      def deactivate(label)
        instance_variable_set(IVAR_OF.fetch(Keys.label_for(label)), nil)
      end

      def __get__(label)
        iv = IVAR_OF[Keys.label_for(label)]
        iv ? instance_variable_get(iv) : nil
      end

      include KeyStateVariables

      # Few buttons are set at a time: clear removes the set ones, so that
      # truthy_keys reads only the variables that exist (in LABELS order).
      def clear
        __remove_listed_ivars__(LABEL_OF_IVAR)
        @last_directional_vector = nil
      end

      def truthy_keys
        labels = __truthy_listed_ivars__(LABEL_OF_IVAR)
        labels.size > 1 ? labels.sort_by { |l| LABEL_INDEX[l] } : labels
      end

      def directional_vector
        DirectionalInputHelperMethods.vector_of(@left, @right, @up, @down, @last_directional_vector)
      end

      include DirectionalAxes

      def serialize
        h = {}
        LABELS.each { |l| h[l] = send(l) }
        h
      end

      alias to_h serialize

      def inspect
        serialize.to_s
      end
    end

    attr_accessor :key_down, :key_held, :key_up, :active, :connected, :name, :last_directional_vector

    # The sticks and the dead zone are numbers the runtime computes with at
    # every stick move: anything else is refused where it is set.
    NUMERIC_ATTRIBUTES = [:left_analog_x_raw, :left_analog_y_raw, :right_analog_x_raw, :right_analog_y_raw,
                          :left_analog_x_perc, :left_analog_y_perc, :right_analog_x_perc, :right_analog_y_perc,
                          :analog_dead_zone].freeze
    # Ticks, nil until the controller is first active.
    TICK_ATTRIBUTES = [:active_at, :active_global_at].freeze
    attr_reader(*NUMERIC_ATTRIBUTES, *TICK_ATTRIBUTES)

    { NUMERIC_ATTRIBUTES => :numeric!, TICK_ATTRIBUTES => :numeric_or_nil! }.each do |names, check|
      names.each do |name|
        ivar = :"@#{name}"
        setter = :"#{name}="
        define_method(setter) do |value|
          ArgumentChecks.send(check, setter, :value, value)
          instance_variable_set(ivar, value)
        end
      end
    end

    def initialize
      @key_down = Keys.new
      @key_held = Keys.new
      @key_up = Keys.new
      @left_analog_x_raw = 0
      @left_analog_y_raw = 0
      @right_analog_x_raw = 0
      @right_analog_y_raw = 0
      @left_analog_x_perc = 0
      @left_analog_y_perc = 0
      @right_analog_x_perc = 0
      @right_analog_y_perc = 0
      @analog_dead_zone = 3600
      @connected = false
      @name = ''
    end

    def left_hand
      @left_hand ||= { position: { x: 0.0, y: 0.0, z: 0.0 }, orientation: { x: 0.0, y: 0.0, z: 0.0 } }
    end

    def right_hand
      @right_hand ||= { position: { x: 0.0, y: 0.0, z: 0.0 }, orientation: { x: 0.0, y: 0.0, z: 0.0 } }
    end

    def activate_down(label)
      @key_down.activate(label)
      @key_held.deactivate(label)
      @key_up.deactivate(label)
    end

    # Keeps the first held tick while the button stays down.
    def activate_held(label)
      @key_down.deactivate(label)
      @key_held.activate(label) unless @key_held.__get__(label)
      @key_up.deactivate(label)
    end

    def activate_up(label)
      @key_down.deactivate(label)
      @key_held.deactivate(label)
      @key_up.activate(label)
    end

    def key_down?(key)
      @key_down.__get__(key)
    end

    def key_held?(key)
      @key_held.__get__(key)
    end

    def key_up?(key)
      @key_up.__get__(key)
    end

    def key_down_or_held?(key)
      key_down?(key) || key_held?(key)
    end

    # Asked for every controller every tick, so written out rather than
    # sent by name.
    def up
      @key_down.up || @key_held.up
    end

    def down
      @key_down.down || @key_held.down
    end

    def left
      @key_down.left || @key_held.left
    end

    def right
      @key_down.right || @key_held.right
    end

    include DirectionalInputHelperMethods

    def left_analog_angle
      __angle__(@left_analog_x_raw, @left_analog_y_raw, @left_analog_x_perc, @left_analog_y_perc)
    end

    def right_analog_angle
      __angle__(@right_analog_x_raw, @right_analog_y_raw, @right_analog_x_perc, @right_analog_y_perc)
    end

    def left_analog_active?(threshold_raw: nil, threshold_perc: nil)
      __active__(@left_analog_x_raw, @left_analog_y_raw, @left_analog_x_perc, @left_analog_y_perc,
                 threshold_raw, threshold_perc)
    end

    def right_analog_active?(threshold_raw: nil, threshold_perc: nil)
      __active__(@right_analog_x_raw, @right_analog_y_raw, @right_analog_x_perc, @right_analog_y_perc,
                 threshold_raw, threshold_perc)
    end

    # Forgets every button (a reset); the per-tick ageing is the runtime's.
    def clear
      @key_down.clear
      @key_held.clear
      @key_up.clear
      @active = nil
    end

    def serialize
      {
        key_down: @key_down.serialize, key_held: @key_held.serialize, key_up: @key_up.serialize,
        left_analog_x_raw: @left_analog_x_raw, left_analog_y_raw: @left_analog_y_raw,
        right_analog_x_raw: @right_analog_x_raw, right_analog_y_raw: @right_analog_y_raw,
        left_analog_x_perc: @left_analog_x_perc, left_analog_y_perc: @left_analog_y_perc,
        right_analog_x_perc: @right_analog_x_perc, right_analog_y_perc: @right_analog_y_perc,
        analog_dead_zone: @analog_dead_zone, active: @active, active_at: @active_at,
        active_global_at: @active_global_at, connected: @connected, name: @name,
        left_analog_angle: left_analog_angle, right_analog_angle: right_analog_angle,
        left_analog_active: left_analog_active?, right_analog_active: right_analog_active?
      }
    end

    alias to_h serialize

    def inspect
      serialize.to_s
    end

    def method_missing(name, *args, &block)
      return super unless args.empty?

      label = Keys.label_for(name)
      return super unless Keys::LABELS.include?(label)

      self.class.send(:define_method, name) { @key_down.send(label) || @key_held.send(label) }
      send(name)
    end

    def respond_to_missing?(name, include_private = false)
      Keys::LABELS.include?(Keys.label_for(name)) || super
    end

    private

    def __angle__(x_raw, y_raw, x_perc, y_perc)
      return nil if x_raw == 0 && y_raw == 0

      (Math.atan2(y_perc, x_perc) * 180 / Math::PI) % 360
    end

    def __active__(x_raw, y_raw, x_perc, y_perc, threshold_raw, threshold_perc)
      if threshold_perc && threshold_raw.nil?
        return !(x_perc.abs < threshold_perc && y_perc.abs < threshold_perc)
      end

      !(x_raw == 0 && y_raw == 0)
    end
  end
end
