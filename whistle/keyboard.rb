# The keyboard as the game reads it: one key-state object each for keys
# pressed this tick, held from an earlier tick, released this tick and
# repeated.
module FWX
  # Quick taps: keys released before the tick that shows their press. That
  # tick shows the press and the release is kept back for the next one, so
  # a game never sees a release before its press.
  class KeyboardTaps
    # Names and key codes released since the last tick while down from it;
    # a press again afterwards takes them out.
    attr_reader :names, :keycodes
    # Releases kept back for the next tick: names, key codes, and the char
    # and raw key of the last release.
    attr_reader :kept_names, :kept_keycodes, :kept_char, :kept_raw_key
    # What the last tick kept back, due in this one.
    attr_reader :due_names, :due_keycodes, :due_char, :due_raw_key

    def initialize
      @names = {}
      @keycodes = {}
      @kept_names = {}
      @kept_keycodes = {}
      @due_names = {}
      @due_keycodes = {}
    end

    def pressed(name)
      @names.delete(name)
    end

    def pressed_keycode(raw_key)
      @keycodes.delete(raw_key)
    end

    def released(name)
      @names[name] = true
    end

    def released_keycode(raw_key)
      @keycodes[raw_key] = true
    end

    def keep_name(name)
      @kept_names[name] = true
    end

    def keep_keycode(raw_key)
      @kept_keycodes[raw_key] = true
    end

    def keep_char(char, raw_key)
      @kept_char = char
      @kept_raw_key = raw_key
    end

    # A new tick: what the last one kept back falls due and nothing is kept
    # yet. The two sets of Hashes take turns.
    def next_tick!
      @due_names, @kept_names = @kept_names, @due_names
      @due_keycodes, @kept_keycodes = @kept_keycodes, @due_keycodes
      @due_char = @kept_char
      @due_raw_key = @kept_raw_key
      @kept_names.clear
      @kept_keycodes.clear
      @kept_char = nil
      @kept_raw_key = nil
    end

    def end_of_batch!
      @names.clear
      @keycodes.clear
    end

    def clear
      [@names, @keycodes, @kept_names, @kept_keycodes, @due_names, @due_keycodes].each(&:clear)
      @kept_char = @kept_raw_key = @due_char = @due_raw_key = nil
    end
  end

  # The keyboard: its four key states, focus and activity.
  class Keyboard
    attr_accessor :key_down, :key_held, :key_up, :key_repeat, :has_focus, :active, :last_directional_vector

    def initialize
      @key_down = KeyboardKeys.new
      @key_held = KeyboardKeys.new
      @key_up = KeyboardKeys.new
      @key_repeat = KeyboardKeys.new
      @has_focus = false
      @active = false
      @taps = KeyboardTaps.new
    end

    def __taps__
      @taps ||= KeyboardTaps.new
    end

    # The modifier state that came with each key's last press, with the
    # key_down value (its tick) it set: a chord counts when its modifier
    # was held as the key went down, however soon both were let go (Ctrl
    # down in one tick, S down and both up before the next).
    def __press_modifiers__
      @press_modifiers ||= {}
    end

    # How many texts of the tick's inputs.text came before its first Enter
    # (nil without one): the console runs its command on the text typed
    # before the Enter, and keeps what came after for the next.
    def __text_before_enter__
      @text_before_enter
    end

    def __text_before_enter__=(count)
      @text_before_enter = count
    end

    def __pressed_with__(names, modifier, tick)
      pressed = __press_modifiers__
      names.each { |n| pressed[n] = [tick, modifier] }
      nil
    end

    # The modifier bits each chord prefix stands for (both sides).
    CHORD_MODIFIER_BITS = KeyboardKeys::MODIFIER_BITS.each_with_object({}) do |(bit, _, plain), bits|
      bits[plain] = (bits[plain] || 0) | bit
    end.freeze

    def __pressed_with_modifier__?(key, modifier)
      down = @key_down.__read__(key)
      return false unless down

      pressed = __press_modifiers__[key]
      pressed && pressed[0] == down && (pressed[1] & CHORD_MODIFIER_BITS[modifier]) != 0 ? true : false
    end

    def key_down?(key)
      @key_down.__read__(key)
    end

    def key_up?(key)
      @key_up.__read__(key)
    end

    def key_held?(key)
      @key_held.__read__(key)
    end

    def key_repeat?(key)
      @key_repeat.__read__(key)
    end

    def key_down_or_held?(key)
      key_down?(key) || key_held?(key)
    end

    def left_arrow
      @key_down.left_arrow || @key_held.left_arrow
    end

    def right_arrow
      @key_down.right_arrow || @key_held.right_arrow
    end

    def up_arrow
      @key_down.up_arrow || @key_held.up_arrow
    end

    def down_arrow
      @key_down.down_arrow || @key_held.down_arrow
    end

    def left
      left_arrow || @key_down.a_scancode || @key_held.a_scancode
    end

    def right
      right_arrow || @key_down.d_scancode || @key_held.d_scancode
    end

    def up
      up_arrow || @key_down.w_scancode || @key_held.w_scancode
    end

    def down
      down_arrow || @key_down.s_scancode || @key_held.s_scancode
    end

    def p
      @key_down.p || @key_held.p
    end

    include DirectionalInputHelperMethods

    def key
      down_or_held = (@key_down.truthy_keys + @key_held.truthy_keys).uniq
      {
        down: @key_down.truthy_keys, held: @key_held.truthy_keys, down_or_held: down_or_held,
        up: @key_up.truthy_keys, repeat: @key_repeat.truthy_keys
      }
    end

    # Forgets every key (a reset); the per-tick ageing is the runtime's.
    def clear
      @key_down.clear
      @key_held.clear
      @key_up.clear
      @key_repeat.clear
      __taps__.clear
      __press_modifiers__.clear
      @text_before_enter = nil
      @active = nil
    end

    def serialize
      { key_up: @key_up.serialize, key_held: @key_held.serialize, key_down: @key_down.serialize,
        has_focus: @has_focus }
    end

    alias to_h serialize

    def inspect
      serialize.to_s
    end

    MODIFIER_PREFIXES = [['ctrl_', :control], ['control_', :control], ['shift_', :shift], ['alt_', :alt],
                         ['meta_', :meta]].freeze

    def method_missing(name, *args, &block)
      return super unless args.empty?

      s = name.to_s
      # A key's own name (shift_left, control_right ...) is that key.
      prefix = KeyboardKeys::SETTERS[name] ? nil : MODIFIER_PREFIXES.find { |p, _| s.start_with?(p) }
      if prefix
        rest = s[prefix[0].length..-1]
        key = __chord_key__(rest)
        # Every modifier the chord names must be down: ctrl_shift_s is not
        # Ctrl+S alone.
        modifiers = [prefix[1]] + __chord_modifiers__(rest, key)
        # An unknown key name raises here, before anything is defined.
        @key_down.send(key)
        self.class.send(:define_method, name) do
          if @key_down.__read__(key)
            modifiers.all? do |modifier|
              @key_down.send(modifier) || @key_held.send(modifier) || __pressed_with_modifier__?(key, modifier)
            end
          else
            false
          end
        end
      else
        @key_down.send(name)
        self.class.send(:define_method, name) { @key_down.send(name) || @key_held.send(name) }
      end
      send(name)
    end

    # The key of a chord's name after its modifier: the whole rest when it
    # names a key (page_up, kp_enter ...), else its longest run of last
    # words that does (ctrl_shift_a is a); else the rest as it is, which
    # raises as an unknown key. Aliases answer their key's own name.
    def __chord_key__(rest)
      return KeyboardKeys::ALIASES[rest.to_sym] || rest.to_sym if KeyboardKeys::SETTERS[rest.to_sym]

      words = rest.split('_')
      count = __chord_key_words__(words)
      return rest.to_sym if count == words.length

      key = words[words.length - count, count].join('_').to_sym
      KeyboardKeys::ALIASES[key] || key
    end

    # The modifiers named between a chord's first modifier and its key
    # (shift in ctrl_shift_s), in order; words that name none are left out,
    # as before.
    def __chord_modifiers__(rest, key)
      words = rest.split('_')
      key_words = KeyboardKeys::SETTERS[rest.to_sym] ? words.length : __chord_key_words__(words)
      words[0, words.length - key_words].map do |word|
        found = MODIFIER_PREFIXES.find { |p, _| p == "#{word}_" }
        found && found[1]
      end.compact.uniq
    end

    # How many last words of `words` name the chord's key (all of them when
    # none does).
    def __chord_key_words__(words)
      words.length.times do |i|
        return words.length - i if KeyboardKeys::SETTERS[words[i..-1].join('_').to_sym]
      end
      words.length
    end

    def respond_to_missing?(name, include_private = false)
      @key_down.respond_to?(name) || super
    end
  end
end
