# Key names: the tables that name a platform key code and their aliases,
# and the tick and directional helpers shared with the mouse and the
# controllers.
module FWX
  # Tick counts as the input model stamps them. The counters' own module
  # answers them on Kernel once it is loaded; until then the runtime does.
  module InputTicks
    def self.tick_count
      return Kernel.tick_count if Kernel.respond_to?(:tick_count)

      $fwx ? $fwx.__tick_count__ : 0
    end

    def self.global_tick_count
      return Kernel.global_tick_count if Kernel.respond_to?(:global_tick_count)

      $fwx ? $fwx.__global_tick_count__ : 0
    end
  end

  # Unit diagonal (45 degrees) for a vector pressed equally on both axes.
  DIAGONAL_UNIT = Math.cos(45 * Math::PI / 180)

  # A key state keeps each set key in an instance variable, cleared and
  # listed every tick by two native methods, each one pass with no Ruby call
  # per variable: `__remove_listed_ivars__(table)` removes the variables that
  # the Hash `table` names, `__truthy_listed_ivars__(table)` answers what the
  # table maps each set variable to, in the order of `instance_variables`.
  module KeyStateVariables
  end

  # The angle and axis signs of `directional_vector`, for any object that
  # answers it.
  module DirectionalAxes
    def directional_angle
      DirectionalInputHelperMethods.angle_of(directional_vector)
    end

    def left_right
      DirectionalInputHelperMethods.__sign__((directional_vector || {})[:x])
    end

    def up_down
      DirectionalInputHelperMethods.__sign__((directional_vector || {})[:y])
    end
  end

  # The axis signs of `last_directional_vector`.
  module LastDirectionalAxes
    def last_left_right
      DirectionalInputHelperMethods.__sign__((last_directional_vector || {})[:x])
    end

    def last_up_down
      DirectionalInputHelperMethods.__sign__((last_directional_vector || {})[:y])
    end
  end

  # Directional vector, angle and axis signs for any object answering
  # `up`, `down`, `left`, `right`, `key_held` and `key_down`.
  module DirectionalInputHelperMethods
    include DirectionalAxes
    include LastDirectionalAxes

    INCLUDE_ERROR = "* ERROR\n" \
                    "The FWX::DirectionalKeys module should only be included in objects that respond to the following api hierarchy:\n" \
                    "- (boolean) up\n" \
                    "- (boolean) down\n" \
                    "- (boolean) left\n" \
                    "- (boolean) right\n" \
                    "- (object) key_held\n" \
                    "- (object) key_down\n"

    def self.included(klass)
      missing = [:up, :down, :left, :right, :key_held, :key_down].reject { |m| klass.method_defined?(m) }
      raise INCLUDE_ERROR unless missing.empty?
    end

    def self.__sign__(v)
      return 0 if v.nil? || v == 0

      v > 0 ? 1 : -1
    end

    def self.vector_of(left, right, up, down, last)
      # Nothing pressed, the case of every idle input each tick.
      return nil unless left || right || up || down

      last_lr = last ? __sign__(last[:x]) : 0
      last_ud = last ? __sign__(last[:y]) : 0
      lr = if left && right && last_lr != 0
             last_lr
           elsif left
             -1
           elsif right
             1
           else
             0
           end
      ud = if up && down && last_ud != 0
             last_ud
           elsif up
             1
           elsif down
             -1
           else
             0
           end
      return nil if lr == 0 && ud == 0
      return { x: DIAGONAL_UNIT * lr, y: DIAGONAL_UNIT * ud } if lr.abs == ud.abs

      { x: lr, y: ud }
    end

    def self.angle_of(vector)
      return nil unless vector

      Math.atan2(__sign__(vector[:y]), __sign__(vector[:x])) * 180 / Math::PI
    end

    def last_directional_vector
      @last_directional_vector
    end

    def last_directional_vector=(value)
      @last_directional_vector = value
    end

    def directional_vector
      DirectionalInputHelperMethods.vector_of(left, right, up, down, @last_directional_vector)
    end
  end

  # One key state (down, held, up or repeat): the tick at which each key
  # entered it, or nil.
  class KeyboardKeys
    LETTERS = ('a'..'z').to_a
    DIGITS = ['zero', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine'].freeze
    PUNCTUATION = {
      ' ' => :space, '!' => :exclamation_point, '"' => :double_quotation_mark, '#' => :hash, '$' => :dollar,
      '%' => :percent, '&' => :ampersand, "'" => :single_quotation_mark, '(' => :open_round_brace,
      ')' => :close_round_brace, '*' => :asterisk, '+' => :plus, ',' => :comma, '-' => :hyphen, '.' => :period,
      '/' => :forward_slash, ':' => :colon, ';' => :semicolon, '<' => :less_than, '=' => :equal,
      '>' => :greater_than, '?' => :question_mark, '@' => :at, '[' => :open_square_brace, '\\' => :back_slash,
      ']' => :close_square_brace, '^' => :caret, '_' => :underscore, '`' => :backtick, '{' => :open_curly_brace,
      '|' => :pipe, '}' => :close_curly_brace, '~' => :tilde,
      "\x08" => :backspace, "\x1b" => :escape, "\r" => :enter, "\t" => :tab,
      '²' => :superscript_two, '§' => :section, 'º' => :ordinal_indicator
    }.freeze
    # SDL key codes of keys without a character, from caps lock on.
    SCANCODE_KEYS = [
      [1073741881, :caps_lock],
      [1073741882, :f1], [1073741883, :f2], [1073741884, :f3], [1073741885, :f4], [1073741886, :f5],
      [1073741887, :f6], [1073741888, :f7], [1073741889, :f8], [1073741890, :f9], [1073741891, :f10],
      [1073741892, :f11], [1073741893, :f12],
      [1073741894, :print_screen], [1073741895, :scroll_lock], [1073741896, :pause], [1073741897, :insert],
      [1073741898, :home], [1073741899, :page_up], [1073741901, :end], [1073741902, :page_down],
      [1073741903, :right_arrow], [1073741904, :left_arrow], [1073741905, :down_arrow], [1073741906, :up_arrow],
      [1073741907, :num_lock], [1073741908, :kp_divide], [1073741909, :kp_multiply], [1073741910, :kp_minus],
      [1073741911, :kp_plus], [1073741912, :kp_enter], [1073741913, :kp_one], [1073741914, :kp_two],
      [1073741915, :kp_three], [1073741916, :kp_four], [1073741917, :kp_five], [1073741918, :kp_six],
      [1073741919, :kp_seven], [1073741920, :kp_eight], [1073741921, :kp_nine], [1073741922, :kp_zero],
      [1073741923, :kp_period], [1073741927, :kp_equals]
    ].freeze
    MODIFIER_KEYS = [
      [1073742048, [:control_left, :control]], [1073742049, [:shift_left, :shift]],
      [1073742050, [:alt_left, :alt]], [1073742051, [:meta_left, :meta]],
      [1073742052, [:control_right, :control]], [1073742053, [:shift_right, :shift]],
      [1073742054, [:alt_right, :alt]], [1073742055, [:meta_right, :meta]]
    ].freeze
    AC_KEYS = [
      [1073742092, :ac_search], [1073742093, :ac_home], [1073742094, :ac_back], [1073742095, :ac_forward],
      [1073742096, :ac_stop], [1073742097, :ac_refresh], [1073742098, :ac_bookmarks]
    ].freeze
    SCANCODE_TO_METHOD = { 26 => :w_scancode, 4 => :a_scancode, 22 => :s_scancode, 7 => :d_scancode }.freeze
    SHIFT_PAIRS = [
      [:tilde, :backtick], [:underscore, :hyphen], [:double_quotation_mark, :single_quotation_mark],
      [:exclamation_point, :one], [:at, :two], [:hash, :three], [:dollar, :four], [:percent, :five],
      [:caret, :six], [:ampersand, :seven], [:asterisk, :eight], [:open_round_brace, :nine],
      [:close_round_brace, :zero], [:open_curly_brace, :open_square_brace],
      [:close_curly_brace, :close_square_brace], [:colon, :semicolon], [:plus, :equal], [:pipe, :back_slash],
      [:question_mark, :forward_slash], [:less_than, :comma], [:greater_than, :period]
    ].freeze
    # US layout: the character a key gives with shift.
    US_SHIFT = {
      '`' => '~', '-' => '_', "'" => '"', '1' => '!', '2' => '@', '3' => '#', '4' => '$', '5' => '%',
      '6' => '^', '7' => '&', '8' => '*', '9' => '(', '0' => ')', ';' => ':', '=' => '+', '[' => '{',
      ']' => '}', '\\' => '|', '/' => '?', '.' => '>', ',' => '<'
    }.freeze
    SPECIAL_CHARS = { 178 => '²', 167 => '§', 186 => 'º' }.freeze
    MODIFIER_BITS = [
      [0x0001, :shift_left, :shift], [0x0002, :shift_right, :shift],
      [0x0040, :control_left, :control], [0x0080, :control_right, :control],
      [0x0100, :alt_left, :alt], [0x0200, :alt_right, :alt],
      [0x0400, :meta_left, :meta], [0x0800, :meta_right, :meta]
    ].freeze
    SHIFT_KEYCODES = [1073742049, 1073742053].freeze

    KEYS = (LETTERS.map(&:to_sym) + DIGITS.map(&:to_sym) + [:delete] + PUNCTUATION.values +
            SCANCODE_KEYS.map { |_, k| k } + [:shift, :control, :alt, :meta] +
            MODIFIER_KEYS.map { |_, names| names[0] } + AC_KEYS.map { |_, k| k } +
            SCANCODE_TO_METHOD.values).uniq.freeze

    ALIASES = {
      section_sign: :section, equal_sign: :equal, dollar_sign: :dollar, percent_sign: :percent,
      circumflex: :caret, less_than_sign: :less_than, greater_than_sign: :greater_than,
      left_shift: :shift_left, right_shift: :shift_right,
      option: :alt, option_left: :alt_left, option_right: :alt_right, left_alt: :alt_left,
      right_alt: :alt_right, left_option: :alt_left, right_option: :alt_right,
      command: :meta, command_left: :meta_left, command_right: :meta_right, left_meta: :meta_left,
      right_meta: :meta_right, left_command: :meta_left, right_command: :meta_right,
      ctrl: :control, left_control: :control_left, right_control: :control_right, left_ctrl: :control_left,
      right_ctrl: :control_right,
      minus: :hyphen, dash: :hyphen,
      pageup: :page_up, pagedown: :page_down, backslash: :back_slash, forwardslash: :forward_slash,
      capslock: :caps_lock, scrolllock: :scroll_lock, numlock: :num_lock, printscreen: :print_screen,
      break: :pause,
      left: :left_arrow, right: :right_arrow, up: :up_arrow, down: :down_arrow
    }.freeze

    ATTRIBUTES = (KEYS + [:raw_key, :char]).freeze

    def self.__build_char_table__
      table = {}
      LETTERS.each do |l|
        table[l] = [l.to_sym]
        table[l.upcase] = [l.to_sym]
      end
      DIGITS.each_with_index { |name, i| table[i.to_s] = [name.to_sym] }
      PUNCTUATION.each { |char, name| table[char] = [name] }
      table[127] = [:delete]
      SCANCODE_KEYS.each { |code, name| table[code] = [name] }
      MODIFIER_KEYS.each { |code, names| table[code] = names }
      AC_KEYS.each { |code, name| table[code] = [name] }
      table.each_value(&:freeze)
      table.freeze
    end

    CHAR_TO_METHOD = __build_char_table__
    SHIFT_CHAR_TO_CHAR = SHIFT_PAIRS.to_h.freeze
    CHAR_TO_SHIFT_CHAR = SHIFT_PAIRS.map { |a, b| [b, a] }.to_h.freeze
    # Setter of every name a key state answers, aliases resolved.
    SETTERS = begin
      h = {}
      ATTRIBUTES.each { |k| h[k] = "#{k}=".to_sym }
      ALIASES.each { |a, k| h[a] = "#{k}=".to_sym }
      h.freeze
    end

    attr_accessor(*ATTRIBUTES)
    attr_accessor :last_directional_vector
    attr_reader :keycodes

    ALIASES.each do |a, k|
      alias_method a, k
      alias_method "#{a}=".to_sym, "#{k}=".to_sym
    end

    def self.aliases
      ALIASES
    end

    # Key names as key presses carry them: without a reading-clears "!"
    # and with aliases (section_sign, circumflex) resolved.
    def self.press_names(keys)
      table = aliases
      keys.map do |k|
        name = k.to_s
        name = name[0..-2] if name.end_with?('!')
        name = name.to_sym
        table[name] || name
      end
    end

    def self.char_to_method_hash
      CHAR_TO_METHOD
    end

    def self.shift_char_to_char_hash
      SHIFT_CHAR_TO_CHAR
    end

    def self.char_to_shift_char_hash
      CHAR_TO_SHIFT_CHAR
    end

    def self.scancode_to_method_hash
      SCANCODE_TO_METHOD
    end

    def self.sdl_modifier_key?(raw_key)
      raw_key >= 1073742048
    end

    def self.sdl_shift_key?(raw_key)
      SHIFT_KEYCODES.include?(raw_key)
    end

    def self.sdl_modifier_key_methods(modifier)
      names = []
      MODIFIER_BITS.each do |bit, side, plain|
        next if (modifier & bit) == 0

        names << side
        names << plain
      end
      names.uniq
    end

    # The character a key code stands for (nil for keys without one).
    def self.plain_char(raw_key)
      return nil if raw_key.nil? || raw_key < 0

      special = SPECIAL_CHARS[raw_key]
      return special if special
      return nil if raw_key > 255

      raw_key.chr
    end

    def self.char_with_shift(raw_key, modifier)
      char = plain_char(raw_key)
      return char if char.nil? || (modifier & 0x0003) == 0

      shifted = US_SHIFT[char]
      return shifted if shifted
      return char.upcase if char.length == 1 && char >= 'a' && char <= 'z'

      char
    end

    def self.char_to_method(char, raw_key = nil)
      found = char.nil? ? nil : CHAR_TO_METHOD[char]
      found ||= CHAR_TO_METHOD[raw_key] unless raw_key.nil?
      return found.dup if found
      return nil if char.nil?

      [char.to_sym]
    end

    def self.sdl_to_key(raw_key, modifier)
      return nil if raw_key.nil? || raw_key < 0

      plain = plain_char(raw_key)
      return nil unless CHAR_TO_METHOD.key?(raw_key) || (plain && CHAR_TO_METHOD.key?(plain))

      names = char_to_method(char_with_shift(raw_key, modifier), raw_key)
      return nil if names.nil?

      names << :alt if (modifier & 0x0300) != 0
      names << :meta if (modifier & 0x0C00) != 0
      names << :control if (modifier & 0x00C0) != 0
      names << :shift if (modifier & 0x0003) != 0
      names
    end

    def self.__representation__(table_key)
      table_key.is_a?(String) ? "\"#{table_key.strip}\"" : "raw_key == #{table_key}"
    end

    def self.__unknown_key_message__(name)
      lines = []
      suggestions = []
      prefix = name.to_s[0, 2]
      CHAR_TO_METHOD.each do |table_key, names|
        rep = __representation__(table_key)
        names.each do |n|
          lines << "** :#{n} #{rep}"
          next unless n.to_s[0, 2] == prefix

          # A blank key (space) has nothing to show between the quotes.
          suggestions << (rep == '""' ? ":#{n}" : ":#{n} (#{rep})")
        end
      end
      did_you_mean = suggestions.empty? ? '' : " Did you mean #{suggestions.join(', ')}?."
      "* ERROR:\n" + lines.join("\n") + "\n\n" \
        "There is no key on the keyboard called :#{name}.#{did_you_mean}\n" \
        "Full list of available keys =:points_up:=.\n"
    end

    def initialize
      @keycodes = {}
      @other = {}
    end

    def self.method_name_for(name)
      name = name.to_sym
      ALIASES[name] || name
    end

    def set(names, value = true)
      names = [names] unless names.is_a?(Array)
      return nil if names.empty?

      names.each do |raw|
        if raw.nil? || raw.to_s.strip.empty?
          raise "* ERROR:\n" \
                "Attempted to set the a key on the Fenwhistle FWX's Keyboard data\n" \
                "structure, but the key name was blank. The raw key was #{raw.inspect}.\n"
        end
        setter = SETTERS[raw.to_sym]
        if setter
          send(setter, value)
        else
          # A character without a named key (a layout's own letters).
          @other[raw.to_sym] = value
        end
      end
      nil
    end

    def __read__(name)
      key = KeyboardKeys.method_name_for(name)
      return send(key) if SETTERS[key]

      @other[key]
    end

    def __write__(name, value)
      setter = SETTERS[name.to_sym]
      setter ? send(setter, value) : @other[name.to_sym] = value
    end

    def get(names)
      names = [names] unless names.is_a?(Array)
      names.map do |n|
        s = n.to_s
        if s.end_with?('!')
          base = s[0..-2].to_sym
          v = __read__(base)
          clear_key(base)
          [n, v]
        else
          [n, __read__(n)]
        end
      end
    end

    def all
      ATTRIBUTES
    end

    # A key state holds few keys at a time: the set ones are read from the
    # instance variables that exist (clear removes them) instead of asking
    # every one of the named keys, then put back in KEYS order.
    def truthy_keys
      keys = __truthy_listed_ivars__(KEY_OF_IVAR)
      keys = keys.sort_by { |k| KEY_INDEX[k] } if keys.size > 1
      @other.each { |k, v| keys << k if v } unless @other.empty?
      keys
    end

    def __truthy_keys_including_raw_key_and_char__
      keys = truthy_keys
      keys << :raw_key if @raw_key
      keys << :char if @char
      keys
    end

    def all?(names)
      result = get(names.map { |n| n.to_s.end_with?('!') ? n.to_s[0..-2].to_sym : n }).all? { |_, v| v }
      names.each { |n| clear_key(n.to_s[0..-2]) if n.to_s.end_with?('!') }
      result
    end

    def any?(names)
      result = get(names.map { |n| n.to_s.end_with?('!') ? n.to_s[0..-2].to_sym : n }).any? { |_, v| v }
      names.each { |n| clear_key(n.to_s[0..-2]) if n.to_s.end_with?('!') }
      result
    end

    def clear_key(name)
      key = KeyboardKeys.method_name_for(name)
      SETTERS[key] ? send(SETTERS[key], nil) : @other.delete(key)
      nil
    end

    IVARS = ATTRIBUTES.map { |k| "@#{k}".to_sym }.freeze
    IVAR_OF_ATTRIBUTE = IVARS.map { |iv| [iv, true] }.to_h.freeze
    KEY_OF_IVAR = KEYS.map { |k| ["@#{k}".to_sym, k] }.to_h.freeze
    KEY_INDEX = KEYS.each_with_index.to_h.freeze

    include KeyStateVariables

    def clear
      __remove_listed_ivars__(IVAR_OF_ATTRIBUTE)
      @other.clear
      @keycodes.clear
      nil
    end

    def left
      left_arrow || a_scancode
    end

    def right
      right_arrow || d_scancode
    end

    def up
      up_arrow || w_scancode
    end

    def down
      down_arrow || s_scancode
    end

    def directional_vector
      DirectionalInputHelperMethods.vector_of(left, right, up, down, @last_directional_vector)
    end

    include DirectionalAxes

    def serialize
      h = {}
      ATTRIBUTES.each { |k| h[k] = send(k) }
      h[:truthy_keys] = truthy_keys
      h
    end

    alias to_h serialize
    alias to_hash serialize

    def inspect
      serialize.to_s
    end

    def to_s
      inspect
    end

    def method_missing(name, *args, &block)
      s = name.to_s
      bang = s.end_with?('!')
      base = (bang ? s[0..-2] : s).to_sym
      resolved = KeyboardKeys.method_name_for(base)
      raise __unknown_key_error__(s) unless args.empty? && SETTERS[resolved]

      if bang
        self.class.send(:define_method, name) do
          v = send(resolved)
          send(SETTERS[resolved], nil)
          v
        end
      else
        self.class.send(:define_method, name) { send(resolved) }
      end
      send(name)
    end

    def respond_to_missing?(name, include_private = false)
      s = name.to_s
      s = s[0..-2] if s.end_with?('!')
      !SETTERS[KeyboardKeys.method_name_for(s)].nil? || super
    end

    private

    def __unknown_key_error__(name)
      RuntimeError.new(KeyboardKeys.__unknown_key_message__(name))
    end
  end
end
