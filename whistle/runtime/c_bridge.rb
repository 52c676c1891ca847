# The runtime's side of input delivery: the native tick reports every input
# fact (a key went down, the mouse moved, a controller slot is held) as one
# call here, before the game's tick, and these methods fold it into
# args.inputs after recording it for a running recording. While a replay
# runs, only calls the replay makes (sender :replay) are taken. The ageing
# of args.inputs around the game's tick is here too.
module FWX
  class Runtime
    module CBridge
      RAW_CONTROLLER_KEY_LOOKUP = {
        1 => :up, 2 => :down, 3 => :left, 4 => :right, 13 => :start, 14 => :b, 15 => :a, 16 => :x, 17 => :y,
        18 => :l1, 19 => :r1, 20 => :l3, 21 => :r3, 22 => :l2, 23 => :r2, 24 => :directional_up,
        25 => :directional_down, 26 => :directional_left, 27 => :directional_right, 28 => :select, 29 => :home
      }.freeze

      PLAYER_WORDS = [:one, :two, :three, :four].freeze
      CONTROLLER_EVENTS = [:key_down, :key_held, :key_up].freeze
      # Input history entry names of the controller calls, by event and player.
      CONTROLLER_ENTRY_NAMES = begin
        h = {}
        CONTROLLER_EVENTS.each do |event|
          PLAYER_WORDS.each_with_index { |word, i| h[[event, i + 1]] = "#{event}_player_#{word}".to_sym }
        end
        h.freeze
      end
      MOUSE_BUTTON_READERS = [:left, :middle, :right, :x1, :x2].freeze
      MOUSE_WHEEL_TO_PINCH_ZOOM_RATIO = 25
      # (method base, raw attribute, perc attribute, stored negated)
      ANALOG_METHODS = [
        [:left_analog_x, :left_analog_x_raw=, :left_analog_x_perc=, false],
        [:left_analog_y, :left_analog_y_raw=, :left_analog_y_perc=, true],
        [:right_analog_x, :right_analog_x_raw=, :right_analog_x_perc=, false],
        [:right_analog_y, :right_analog_y_raw=, :right_analog_y_perc=, true]
      ].freeze

      # Recording hooks: a running recording keeps every call.

      def record_input_history(name, value_1, value_2, value_count, clear_cache = false)
        return nil unless @recording.respond_to?(:record_input_history)

        @recording.record_input_history(name, value_1, value_2, value_count, clear_cache)
      end

      def record_input_history_3_params(name, value_1, value_2, value_3, clear_cache = false)
        return nil unless @recording.respond_to?(:record_input_history_3_params)

        @recording.record_input_history_3_params(name, value_1, value_2, value_3, clear_cache)
      end

      # Keyboard.

      def key_down_raw(raw_key, modifier, sender = false)
        return nil if @slowmo_factor_debounce

        if __cb_replaying__ && !__cb_console_visible__ && sender != :replay
          char = KeyboardKeys.char_with_shift(raw_key, modifier)
          names = KeyboardKeys.char_to_method(char, raw_key)
          first = names && names.first
          toggle = first && __cb_console_toggle_key_names__.include?(first)
          return nil unless toggle || (char == 'r' && modifier == 64)

          @recording.stop_replay if @recording.respond_to?(:stop_replay)
        end
        record_input_history(:key_down_raw, raw_key, modifier, 2, true)
        key_down_in_game(raw_key.to_i, modifier.to_i)
      end

      def key_down_in_game(raw_key, modifier)
        kb = @args.inputs.keyboard
        tick = InputTicks.tick_count
        kb.key_down.keycodes[raw_key] = tick
        names = KeyboardKeys.sdl_to_key(raw_key, modifier)
        return nil if names.nil?

        if !KeyboardKeys.sdl_modifier_key?(raw_key) && (modifier & 0x0003) != 0
          names += names.map { |n| KeyboardKeys.shift_char_to_char_hash[n] }
        end
        names = names.compact
        __cb_pressed_again__(kb, raw_key, names) if kb.key_up.keycodes[raw_key]
        to_set = (names - kb.key_held.__truthy_keys_including_raw_key_and_char__).uniq
        taps = kb.__taps__
        taps.pressed_keycode(raw_key)
        to_set.each { |n| taps.pressed(n) }
        kb.active = tick
        kb.key_down.char = KeyboardKeys.char_with_shift(raw_key, modifier)
        kb.key_down.raw_key = raw_key
        kb.key_down.set(to_set, tick)
        kb.__text_before_enter__ ||= @args.inputs.text.length if to_set.include?(:enter)
        kb.__pressed_with__(to_set, modifier, tick)
        kb.key_repeat.set(names, tick)
        __cb_mark_active__(:keyboard)
        nil
      end

      # A held key let go of since the last tick and pressed again (a loaded
      # machine brings both in one batch) is a new press, not a repeat of
      # the old one: it is no longer held.
      def __cb_pressed_again__(kb, raw_key, names)
        held = kb.key_held
        up = kb.key_up
        held.keycodes.delete(raw_key)
        names.each { |n| held.clear_key(n) if up.__read__(n) }
        nil
      end

      def key_up_raw(raw_key, modifier, sender = false)
        return nil if __cb_replaying__ && !__cb_console_visible__ && sender != :replay

        record_input_history(:key_up_raw, raw_key, modifier, 2)
        key_up_in_game(raw_key.to_i, modifier.to_i)
      end

      def key_up_in_game(raw_key, modifier, sender = false)
        kb = @args.inputs.keyboard
        tick = InputTicks.tick_count
        down = kb.key_down
        taps = kb.__taps__
        # A key repeat of a held key also stamps key_down's code.
        taps.released_keycode(raw_key) if down.keycodes[raw_key] && !kb.key_held.keycodes[raw_key]
        kb.key_up.keycodes[raw_key] = tick
        names = KeyboardKeys.sdl_to_key(raw_key, modifier)
        return nil if names.nil?

        names = names.uniq
        if KeyboardKeys.sdl_shift_key?(raw_key)
          names += names.map { |n| KeyboardKeys.char_to_shift_char_hash[n] }
        elsif !KeyboardKeys.sdl_modifier_key?(raw_key)
          names += names.map { |n| KeyboardKeys.shift_char_to_char_hash[n] }
          names -= KeyboardKeys.sdl_modifier_key_methods(modifier)
        end
        names = names.compact
        names.each { |n| taps.released(n) if down.__read__(n) }
        kb.active = tick
        kb.key_up.char = KeyboardKeys.char_with_shift(raw_key, modifier)
        kb.key_up.raw_key = raw_key
        kb.key_up.set(names, tick)
        __cb_mark_active__(:keyboard)
        nil
      end

      def scancode_down_raw(raw_scancode, modifier, sender = false)
        return nil if @slowmo_factor_debounce
        # Live keys never reach a replaying game: key_down_raw has already
        # stopped the replay for the keys that stop it.
        return nil if __cb_ignored__(sender)

        record_input_history(:scancode_down_raw, raw_scancode, modifier, 2, true)
        # A replay hands the scancode back as a Float.
        name = KeyboardKeys.scancode_to_method_hash[raw_scancode.to_i]
        kb = @args.inputs.keyboard
        if name && kb.key_up.__read__(name)
          kb.key_held.clear_key(name)
        end
        if name && !kb.key_held.__read__(name)
          kb.key_down.set(name, InputTicks.tick_count)
          kb.__taps__.pressed(name)
        end
        nil
      end

      def scancode_up_raw(raw_scancode, modifier, sender = false)
        return nil if __cb_ignored__(sender)

        record_input_history(:scancode_up_raw, raw_scancode, modifier, 2)
        name = KeyboardKeys.scancode_to_method_hash[raw_scancode.to_i]
        return nil unless name

        kb = @args.inputs.keyboard
        kb.__taps__.released(name) if kb.key_down.__read__(name)
        kb.key_up.set(name, InputTicks.tick_count)
        nil
      end

      def textinput(str, sender = false)
        return nil if __cb_ignored__(sender)

        record_input_history(:textinput, str, 0, 1)
        @args.inputs.text << str
        nil
      end

      # The console took the keyboard in the recorded tick and emptied the
      # game's keys there: a replay does the same in the same tick. The
      # recording notes it itself (whistle/recording.rb), so only a replay
      # calls this.
      def console_took_keyboard(sender = false)
        return nil if __cb_ignored__(sender)

        @args.inputs.keyboard.clear
        nil
      end

      # Mouse.

      def untransform_mouse_x(x)
        grid = @args.grid
        grid.respond_to?(:untransform_x) ? grid.untransform_x(x) : x
      end

      # Until the grid knows its origin, the bottom-left origin of start-up.
      def untransform_mouse_y(y)
        grid = @args.grid
        grid.respond_to?(:untransform_y) ? grid.untransform_y(y) : grid.h - y
      end

      def mouse_move_relative(x, y, relative_x, relative_y, sender = false)
        return nil if __cb_ignored__(sender)

        relative_y = -relative_y
        record_input_history(:mouse_move, x, y, 2)
        # The platform's positions are Integers; a replay reads them as Floats.
        if sender == :replay
          x = __cb_whole__(x)
          y = __cb_whole__(y)
        end
        __mouse_move_relative_with_untransformed_points_(untransform_mouse_x(x), untransform_mouse_y(y),
                                                          relative_x, relative_y, sender)
      end

      def __mouse_move_relative_with_untransformed_points_(x, y, relative_x, relative_y, sender = false)
        inputs = @args.inputs
        mouse = inputs.mouse
        tick = InputTicks.tick_count
        mouse.active = tick
        mouse.moved = MousePoint.new(x, y)
        mouse.previous_x = mouse.x
        mouse.previous_y = mouse.y
        mouse.x = x
        mouse.y = y
        if @mouse_grab == 2
          mouse.relative_x = relative_x
          mouse.relative_y = relative_y
        else
          mouse.relative_x = x - mouse.previous_x
          mouse.relative_y = y - mouse.previous_y
        end
        mouse.moved_at = tick
        mouse.global_moved_at = InputTicks.global_tick_count
        __cb_mark_active__(:mouse)
        unless __cb_touch_platform__
          [inputs.finger_left, inputs.finger_right].each do |f|
            next unless f

            f[:x] = x
            f[:y] = y
          end
        end
        mouse.buttons.each do |b|
          b.x = x
          b.y = y
          b.relative_x = mouse.relative_x
          b.relative_y = mouse.relative_y
        end
        nil
      end

      # Where the pointer was when the recording started (its first entry):
      # the place only, without a motion, so a replay starts where the live
      # run did.
      def mouse_position(x, y, sender = false)
        return nil if __cb_ignored__(sender)

        mouse = @args.inputs.mouse
        mouse.x = untransform_mouse_x(__cb_whole__(x))
        mouse.y = untransform_mouse_y(__cb_whole__(y))
        mouse.buttons.each do |b|
          b.x = mouse.x
          b.y = mouse.y
        end
        nil
      end

      def mouse_move(x, y, sender = false)
        mouse_move_relative(x, y, 0, 0, sender)
      end

      def mouse_button_pressed(button, sender = false)
        return nil if __cb_ignored__(sender)

        record_input_history(:mouse_button_pressed, button, 0, 1)
        __cb_mouse_button__(button, true)
      end

      def mouse_button_up(button, sender = false)
        return nil if __cb_ignored__(sender)

        record_input_history(:mouse_button_up, button, 0, 1)
        __cb_mouse_button__(button, false)
      end

      def mouse_pressed(x, y, sender = false)
        mouse_button_pressed(1, sender)
        __cb_mark_active__(:mouse)
        nil
      end

      def mouse_up(x, y, sender = false)
        mouse_button_up(1, sender)
        __cb_mark_active__(:mouse)
        nil
      end

      def update_mouse_buttons(bits)
        mouse = @args.inputs.mouse
        mouse.active = InputTicks.tick_count
        mouse.button_bits = bits
        mouse.button_left = (bits & 1) != 0
        mouse.button_middle = (bits & 2) != 0
        mouse.button_right = (bits & 4) != 0
        mouse.button_x1 = (bits & 8) != 0
        mouse.button_x2 = (bits & 16) != 0
        __cb_mark_active__(:mouse)
        nil
      end

      def mouse_wheel(x, y = 0, inverted = false, sender = false)
        return nil if __cb_ignored__(sender)

        inputs = @args.inputs
        mouse = inputs.mouse
        tick = InputTicks.tick_count
        mouse.active = tick
        record_input_history_3_params(:mouse_wheel, x, y, inverted)
        if mouse.wheel.nil?
          mouse.wheel = { x: x, y: y, inverted: inverted, created_at: tick,
                          global_created_at: InputTicks.global_tick_count }
        else
          mouse.wheel[:x] += x
          mouse.wheel[:y] += y
        end
        mouse.wheel[:created_at] = tick
        mouse.wheel[:created_at_time] = InputTicks.global_tick_count
        __cb_mark_active__(:mouse)
        inputs.pinch_zoom = mouse.wheel[:y] * __mouse_wheel_to_pinch_zoom_ratio__ unless __cb_touch_platform__
        nil
      end

      def __mouse_wheel_to_pinch_zoom_ratio__
        MOUSE_WHEEL_TO_PINCH_ZOOM_RATIO
      end

      # Presses button 1 at each position in turn: one tick from now, held
      # for 7 ticks, the next position 30 ticks after the release.
      def simulate_mouse_clicks(positions)
        at = InputTicks.tick_count + 1
        positions.each do |pos|
          px = pos.is_a?(Array) ? pos[0] : pos[:x]
          py = pos.is_a?(Array) ? pos[1] : pos[:y]
          schedule_callback(at) do
            __mouse_move_relative_with_untransformed_points_(px, py, 0, 0)
            mouse_button_pressed(1)
          end
          schedule_callback(at + 7) { mouse_button_up(1) }
          at += 7 + 30
        end
        nil
      end

      # Touch.

      def increase_touch_count
        count = @current_touch_count || 0
        @current_touch_count = count + 1
        __cb_stamp_touch_count__
        count
      end

      def reset_touch_count
        @current_touch_count = 0
        __cb_stamp_touch_count__
        nil
      end

      def finger_down(touchid, x, y, sender = false)
        return nil if __cb_ignored__(sender)

        record_input_history_3_params(:finger_down, touchid, x, y)
        touchid = __cb_integer__(touchid)
        x = untransform_mouse_x(x)
        y = untransform_mouse_y(y)
        inputs = @args.inputs
        count_before = inputs.touch.length
        touch = inputs.touch[touchid] ||= FingerTouch.new
        tick = InputTicks.tick_count
        global = InputTicks.global_tick_count
        touch.moved = true
        touch.down_at = tick
        touch.moved_at = tick
        touch.previous_x = x
        touch.previous_y = y
        touch.x = x
        touch.y = y
        touch.touch_order = increase_touch_count
        touch.global_down_at = global
        touch.global_moved_at = global
        inputs.finger_one = touch if touch.touch_order == 0
        inputs.finger_two = touch if touch.touch_order == 1
        __cb_finger_half__(x, y)
        __cb_mark_active__(:mouse)
        count = inputs.touch.length
        inputs.mouse_touch[:tracking_speed] = 0.1 if count > 1
        __simulate_mouse_move_for_touches__(count_before, sender)
        if count == 1
          mouse_button_pressed(1, sender)
        elsif count == 2
          inputs.pinch_zoom = 0
        end
        nil
      end

      def finger_move(touchid, x, y, sender = false)
        return nil if __cb_ignored__(sender)

        record_input_history_3_params(:finger_move, touchid, x, y)
        touchid = __cb_integer__(touchid)
        inputs = @args.inputs
        touch = inputs.touch[touchid]
        return nil if touch.nil?

        x = untransform_mouse_x(x)
        y = untransform_mouse_y(y)
        touch.moved = true
        touch.moved_at = InputTicks.tick_count
        touch.previous_x = touch.x
        touch.previous_y = touch.y
        touch.x = x
        touch.y = y
        touch.global_moved_at = InputTicks.global_tick_count
        inputs.finger_one = touch if touch.touch_order == 0
        inputs.finger_two = touch if touch.touch_order == 1
        count = inputs.touch.length
        if count <= 1
          speed = inputs.mouse_touch[:tracking_speed]
          inputs.mouse_touch[:tracking_speed] = speed + 0.1 * (1.0 - speed)
        end
        __cb_finger_half__(x, y)
        __cb_mark_active__(:mouse)
        if count == 2
          a, b = inputs.touch.values
          before = Math.sqrt((a.previous_x - b.previous_x)**2 + (a.previous_y - b.previous_y)**2)
          now = Math.sqrt((a.x - b.x)**2 + (a.y - b.y)**2)
          inputs.pinch_zoom = before - now
          mouse_wheel(0, inputs.pinch_zoom.to_f / MOUSE_WHEEL_TO_PINCH_ZOOM_RATIO, false, sender)
        else
          inputs.pinch_zoom = 0
        end
        __simulate_mouse_move_for_touches__(count, sender)
        nil
      end

      def finger_up(touchid, sender = false)
        return nil if __cb_ignored__(sender)

        # One value, so that a replay hands the finger back.
        record_input_history(:finger_up, touchid, 0, 1)
        touchid = __cb_integer__(touchid)
        inputs = @args.inputs
        touch = inputs.touch[touchid]
        if touch
          half = @args.grid.w / 2
          inputs.finger_left = nil if touch.x && touch.x < half
          inputs.finger_right = nil if touch.x && touch.x > half
          inputs.touch.delete(touchid)
          inputs.finger_one = nil if touch.touch_order == 0
          inputs.finger_two = nil if touch.touch_order == 1
        end
        if inputs.touch.empty?
          reset_touch_count
          inputs.finger_one = nil
          inputs.finger_two = nil
          inputs.finger_left = nil
          inputs.finger_right = nil
        end
        __cb_mark_active__(:mouse)
        if inputs.touch.empty?
          mouse_button_up(1, sender)
        else
          inputs.multi_touch_finger_up_at = InputTicks.tick_count
        end
        inputs.pinch_zoom = 0
        nil
      end

      def __simulate_mouse_move_for_touches__(count_before, sender = false)
        inputs = @args.inputs
        touches = inputs.touch.values
        return nil if touches.empty?

        cx = touches.inject(0) { |s, t| s + t.x }.to_f / touches.length
        cy = touches.inject(0) { |s, t| s + t.y }.to_f / touches.length
        sx, sy = __cb_to_screen__(cx, cy)
        mt = inputs.mouse_touch
        if touches.length == 1 && count_before == 0
          mt[:x] = sx
          mt[:y] = sy
        else
          speed = mt[:tracking_speed]
          mt[:x] += (sx - mt[:x]) * speed
          mt[:y] += (sy - mt[:y]) * speed
        end
        mouse_move(mt[:x], mt[:y], sender)
      end

      # Controllers.

      def controller_key_down(player_num, raw_key, sender = false)
        controller_key_event(player_num, raw_key, :key_down, sender)
      end

      def controller_key_held(player_num, raw_key, sender = false)
        controller_key_event(player_num, raw_key, :key_held, sender)
      end

      def controller_key_up(player_num, raw_key, sender = false)
        controller_key_event(player_num, raw_key, :key_up, sender)
      end

      def controller_key_event(player_num, raw_key, event, sender = false)
        return nil if __cb_ignored__(sender)

        # Refused before it is recorded: a replay of it would fail too.
        ArgumentChecks.numeric!(:"controller_#{event}", :raw_key, raw_key)
        entry = CONTROLLER_ENTRY_NAMES[[event, player_num]]
        record_input_history(entry, raw_key, 0, 1) if entry
        label = RAW_CONTROLLER_KEY_LOOKUP.fetch(raw_key.to_i)
        controller = @args.inputs.controllers[player_num - 1] if player_num.is_a?(Integer) && player_num >= 1
        if controller.nil? || !CONTROLLER_EVENTS.include?(event)
          raise "  * ERROR:\n" + "  Layout#set_key failed for player_num: " + player_num.to_s + ", raw_key: " +
                raw_key.to_s + ", event: " + event.to_s + ".\n" + "\n"
        end

        controller.active = InputTicks.tick_count
        case event
        when :key_down then controller.activate_down(label)
        when :key_held then controller.activate_held(label)
        else controller.activate_up(label)
        end
        __cb_mark_active__(:controller)
        nil
      end

      CONTROLLER_EVENTS.each do |event|
        PLAYER_WORDS.each_with_index do |word, i|
          player = i + 1
          define_method("#{event}_player_#{word}".to_sym) do |raw_key, sender = false|
            controller_key_event(player, raw_key, event, sender)
          end
        end
      end

      # Plugging and unplugging are recorded, so a replay has the
      # controllers the live run had.
      PLAYER_WORDS.each_with_index do |word, i|
        connected = "controller_#{word}_connected".to_sym
        disconnected = "controller_#{word}_disconnected".to_sym
        define_method(connected) do |name, sender = false|
          record_input_history(connected, name.to_s, 0, 1)
          controller = @args.inputs.controllers[i]
          controller.connected = true
          controller.name = name
          nil
        end

        define_method(disconnected) do |sender = false|
          record_input_history(disconnected, 0, 0, 0)
          @args.inputs.controllers[i].connected = false
          reset_controller_last_active_if_needed
          nil
        end
      end

      def reset_controller_last_active_if_needed
        inputs = @args.inputs
        return nil unless inputs.last_active == :controller

        inputs.last_active = __mobile_platform__? ? :mouse : :keyboard
        inputs.last_active_at = InputTicks.tick_count
        nil
      end

      ANALOG_METHODS.each do |base, raw_setter, perc_setter, negate|
        (1..4).each do |player|
          name = "#{base}_player_#{player}".to_sym
          # The native tick calls all sixteen every tick, so the unchanged
          # value (the common case, and nil either way) is tested before the
          # replay guard asks the recording, and before the conversion too:
          # an Integer equal to a Float is equal to its to_i as well. The
          # last values are kept in one Hash, read without a method call.
          # nil is a stick at rest: 0, stored and compared as such.
          define_method(name) do |value, sender = false|
            value = 0 if value.nil?
            previous = (@__previous_sticks__ ||= {})
            next nil if previous[name] == value

            ArgumentChecks.numeric_or_nil!(name, :value, value)
            value = value.to_i if value.is_a?(Float)
            unless previous[name] == value || __cb_ignored__(sender)
              previous[name] = value
              record_input_history(name, value, 0, 1)
              controller = @args.inputs.controllers[player - 1]
              __controller_analog_set_last_active_if_needed__(controller, value)
              stored = value.abs <= controller.analog_dead_zone ? 0 : value
              stored = -stored if negate
              controller.send(raw_setter, stored)
              controller.send(perc_setter, analog_to_perc(stored))
            end
            nil
          end
        end
      end

      # The last raw value of each stick call (keyed by its name) that
      # reached the game.
      def __cb_stick_values__
        @__previous_sticks__ || {}
      end

      def analog_to_perc(value)
        (value.to_f / 32767).round(2)
      end

      def __controller_analog_set_last_active_if_needed__(controller, raw)
        return nil if raw.abs <= controller.analog_dead_zone

        unless controller.active
          controller.active = true
          controller.active_at = InputTicks.tick_count
          controller.active_global_at = InputTicks.global_tick_count
        end
        inputs = @args.inputs
        if inputs.last_active != :controller
          inputs.last_active_at = InputTicks.tick_count
          inputs.last_active_global_at = InputTicks.global_tick_count
          inputs.last_active = :controller
        end
        nil
      end

      def left_controller_position(x, y, z, ox, oy, oz, sender = false)
        __cb_set_pose__(@args.inputs.controller_one.left_hand, x, y, z, ox, oy, oz)
      end

      def right_controller_position(x, y, z, ox, oy, oz, sender = false)
        __cb_set_pose__(@args.inputs.controller_one.right_hand, x, y, z, ox, oy, oz)
      end

      def headset_position(x, y, z, ox, oy, oz, sender = false)
        __cb_set_pose__(@args.inputs.headset, x, y, z, ox, oy, oz)
      end

      # Joysticks without a mapping belong to the controller configuration.

      def rawjoystick_connected(jid, name, guid)
        __cb_to_config__(:rawjoystick_connected, jid, name, guid)
      end

      def rawjoystick_disconnected(jid)
        __cb_to_config__(:rawjoystick_disconnected, jid)
      end

      def rawjoystick_axis(jid, axis, value)
        __cb_to_config__(:rawjoystick_axis, jid, axis, value)
      end

      def rawjoystick_hat(jid, hat, value)
        __cb_to_config__(:rawjoystick_hat, jid, hat, value)
      end

      def rawjoystick_button(jid, button, pressed)
        __cb_to_config__(:rawjoystick_button, jid, button, pressed)
      end

      # Window and other.

      def window_keyboard_focus_changed(gained)
        @args.inputs.keyboard.has_focus = gained
        nil
      end

      def window_mouse_focus_changed(gained)
        @args.inputs.mouse.has_focus = gained
        nil
      end

      # The window's sizes and scales as the last size notice gave them
      # (the grid turns them into its window and allscreen values).
      attr_reader :orientation_w, :orientation_h, :window_w, :window_h, :allscreen_w_px, :allscreen_h_px,
                  :allscreen_offset_x_px, :allscreen_offset_y_px, :native_scale, :texture_scale_enum,
                  :render_scale, :high_dpi_scale

      # The native side's notice of new window sizes: after a resize, an HD
      # or orientation change, the first grid and every reboot.
      def windowevent_size_changed(orientation_w, orientation_h, window_w, window_h, allscreen_w_px, allscreen_h_px,
                                   allscreen_offset_x_px, allscreen_offset_y_px, native_scale, texture_scale_enum,
                                   render_scale, high_dpi_scale)
        grid = @args.grid
        __cb_orientation_changed__(grid) if orientation_w != grid.w
        @orientation_w = orientation_w
        @orientation_h = orientation_h
        @window_w = window_w
        @window_h = window_h
        @allscreen_w_px = allscreen_w_px
        @allscreen_h_px = allscreen_h_px
        @allscreen_offset_x_px = allscreen_offset_x_px
        @allscreen_offset_y_px = allscreen_offset_y_px
        @native_scale = native_scale
        @texture_scale_enum = texture_scale_enum
        @render_scale = render_scale
        @high_dpi_scale = high_dpi_scale
        if __answers__(grid, :__window_size_changed__)
          grid.__window_size_changed__(orientation_w, orientation_h, window_w, window_h, allscreen_w_px, allscreen_h_px,
                                       allscreen_offset_x_px, allscreen_offset_y_px, native_scale, texture_scale_enum,
                                       render_scale, high_dpi_scale)
        end
        $layout.reset if __answers__($layout, :reset)
        @args.events[:resize_occurred] = true
        nil
      end

      def background_color
        outputs = @args.outputs
        outputs.respond_to?(:background_color) ? outputs.background_color : nil
      end

      def raw_event(event)
        @args.events[:raw] << event
        return nil unless event[:type] == :a11y_activation_event

        a11y = @args.inputs.a11y
        a11y[:activated] = true
        a11y[:activated_at] = InputTicks.tick_count
        a11y[:activated_global_at] = InputTicks.global_tick_count
        a11y[:activated_global_at_raw] = event[:activated_global_at]
        a11y[:activated_id] = event[:activated_id]
        nil
      end

      # Ageing of args.inputs around the game's tick.

      def inputs_tick_before
        unless @slowmo_factor_debounce
          kb = @args.inputs.keyboard
          down = kb.key_down
          held = kb.key_held
          up = kb.key_up
          taps = kb.__taps__
          taps.next_tick!
          up.truthy_keys.each do |k|
            if down.__read__(k)
              # Down since the last tick, so this tick shows the press. A
              # tap's release waits for the next tick; a key pressed again
              # after its release is simply down.
              taps.keep_name(k) if taps.names[k]
              up.clear_key(k)
            else
              down.clear_key(k)
              held.clear_key(k)
            end
          end
          __cb_drop_cleared_keycodes__(down)
          __cb_drop_cleared_keycodes__(held)
          __cb_drop_cleared_keycodes__(up)
          __cb_age_released_keycodes__(down, held, up, taps) unless up.keycodes.empty?
          __cb_release_due_taps__(up, taps)
          taps.end_of_batch!
          __cb_reset_via_keyboard__(kb) if @reset_via_ctrl_r
        end
        a11y_inputs_tick_before if __answers__(self, :a11y_inputs_tick_before)
        nil
      end

      def inputs_tick_after
        inputs = @args.inputs
        kb = inputs.keyboard
        char = kb.key_down.char
        unless @slowmo_factor_debounce
          kb.last_directional_vector = kb.directional_vector
          kb.key_held.last_directional_vector = kb.key_held.directional_vector
          kb.key_down.last_directional_vector = nil
          kb.key_up.last_directional_vector = nil
          tick = InputTicks.tick_count
          down = kb.key_down
          held = kb.key_held
          # A tap's key is down this tick and released the next: never held.
          kept_names = kb.__taps__.kept_names
          kept_codes = kb.__taps__.kept_keycodes
          names = down.truthy_keys
          names -= kept_names.keys unless kept_names.empty?
          held.set(names, tick)
          down.keycodes.each { |c, v| held.keycodes[c] = v unless kept_codes[c] } unless down.keycodes.empty?
          down.clear
          kb.key_up.clear
          kb.key_repeat.clear
        end
        outputs = @args.outputs
        outputs.tick_a11y if __answers__(outputs, :tick_a11y)
        @a11y_emulation.tick_after if @a11y_emulation && __answers__(@a11y_emulation, :tick_after)
        kb.key_held.char = char if char
        __cb_follow_touches__ unless inputs.touch.empty?
        clear_inputs
      end

      # Every tick, for every controller: walked without blocks, and a
      # controller whose ageing would change nothing (every controller of
      # most games, most ticks) is passed over after one native test.
      def clear_inputs
        inputs = @args.inputs
        controllers = inputs.controllers
        unless @slowmo_factor_debounce
          i = 0
          while i < controllers.length
            c = controllers[i]
            unless c.__ageing_idle__?
              c.last_directional_vector = c.directional_vector
              held = c.key_held
              held.last_directional_vector = held.directional_vector
              c.key_down.clear
              c.key_up.clear
            end
            i += 1
          end
          inputs.mouse.clear
        end
        inputs.text.clear
        inputs.keyboard.__text_before_enter__ = nil
        inputs.http_requests = []
        inputs.keyboard.active = false
        i = 0
        while i < controllers.length
          controllers[i].active = false
          i += 1
        end
        inputs.mouse.active = false
        inputs.a11y.clear
        inputs.pinch_zoom = 0
        if __mobile_platform__? && inputs.touch.empty? && !@a11y_enabled
          inputs.mouse.x = -1000
          inputs.mouse.y = -1000
        end
        nil
      end

      private

      # Key codes whose key was cleared (set to nil or false) are forgotten.
      def __cb_drop_cleared_keycodes__(state)
        codes = state.keycodes
        codes.keys.each { |c| codes.delete(c) unless codes[c] } unless codes.empty?
        nil
      end

      # A whole Float as the Integer the platform gave, anything else as it is.
      def __cb_whole__(value)
        value.is_a?(Float) && value.abs < 9_007_199_254_740_992 && value == value.floor ? value.to_i : value
      end

      def __cb_replaying__
        @recording.respond_to?(:is_replaying?) && @recording.is_replaying? ? true : false
      end

      def __cb_ignored__(sender)
        sender != :replay && __cb_replaying__
      end

      def __cb_console_visible__
        @console.respond_to?(:visible?) && @console.visible? ? true : false
      end

      def __cb_console_toggle_keys__
        if @console.respond_to?(:console_toggle_keys)
          @console.console_toggle_keys
        elsif @console.respond_to?(:toggle_keys)
          @console.toggle_keys
        else
          []
        end
      end

      # The toggle keys as key presses name them.
      def __cb_console_toggle_key_names__
        KeyboardKeys.press_names(__cb_console_toggle_keys__)
      end

      # Replays hand recorded Integers back as Floats.
      def __cb_integer__(value)
        value.is_a?(Float) ? value.to_i : value
      end

      def __cb_touch_platform__
        __mobile_platform__?
      end

      # Marks the kind of device the player used last.
      def __cb_mark_active__(kind)
        inputs = @args.inputs
        if inputs.last_active != kind
          inputs.last_active_at = InputTicks.tick_count
          inputs.last_active_global_at = InputTicks.global_tick_count
        end
        inputs.last_active = kind
      end

      def __cb_mouse_button__(button, pressed)
        # A replay hands the button back as a Float.
        button = button.to_i if button.is_a?(Float)
        mouse = @args.inputs.mouse
        if button.is_a?(Integer) && button >= 1 && button <= 31
          bit = 1 << (button - 1)
          update_mouse_buttons(pressed ? (mouse.button_bits | bit) : (mouse.button_bits & ~bit))
        end
        mouse.active = InputTicks.tick_count
        __cb_mark_active__(:mouse)
        if button == 1 && !__cb_touch_platform__
          inputs = @args.inputs
          if pressed
            __cb_finger_half__(mouse.x, mouse.y)
          else
            inputs.finger_left = nil
            inputs.finger_right = nil
          end
        end
        reader = button.is_a?(Integer) && button >= 1 ? MOUSE_BUTTON_READERS[button - 1] : nil
        if reader
          b = mouse.buttons.send(reader)
          pressed ? b.press!(mouse.x, mouse.y) : b.release!(mouse.x, mouse.y)
        end
        nil
      end

      # A press on the left or right half of the screen.
      def __cb_finger_half__(x, y)
        inputs = @args.inputs
        half = @args.grid.w / 2
        if x < half
          inputs.finger_left = { x: x, y: y, w: 1, h: 1 }
          inputs.finger_right = nil
        elsif x > half
          inputs.finger_right = { x: x, y: y, w: 1, h: 1 }
          inputs.finger_left = nil
        end
      end

      def __cb_to_screen__(x, y)
        grid = @args.grid
        sx = grid.respond_to?(:transform_x) ? grid.transform_x(x) : x
        sy = grid.respond_to?(:transform_y) ? grid.transform_y(y) : grid.h - y
        [sx, sy]
      end

      # With fingers down the pointer drifts a tenth of the way to their
      # centre each tick.
      def __cb_follow_touches__
        inputs = @args.inputs
        touches = inputs.touch.values
        cx = touches.inject(0) { |s, t| s + t.x }.to_f / touches.length
        cy = touches.inject(0) { |s, t| s + t.y }.to_f / touches.length
        sx, sy = __cb_to_screen__(cx, cy)
        mt = inputs.mouse_touch
        mt[:x] += (sx - mt[:x]) * 0.1
        mt[:y] += (sy - mt[:y]) * 0.1
        __mouse_move_relative_with_untransformed_points_(untransform_mouse_x(mt[:x]), untransform_mouse_y(mt[:y]),
                                                          0, 0)
      end

      # Key codes released this batch, as the names are: a tap's code stays
      # down and is released next tick, the code of a key pressed again
      # after its release stays down, any other release ends down and held.
      # The char and raw key of a release not shown now go with it.
      def __cb_age_released_keycodes__(down, held, up, taps)
        raw_key = up.raw_key
        shown = true
        up.keycodes.keys.each do |c|
          if taps.keycodes[c]
            taps.keep_keycode(c)
            up.keycodes.delete(c)
            shown = false if c == raw_key
          elsif down.keycodes[c] && !held.keycodes[c]
            up.keycodes.delete(c)
            shown = false if c == raw_key
          else
            down.keycodes.delete(c)
            held.keycodes.delete(c)
          end
        end
        return nil if shown || raw_key.nil?

        taps.keep_char(up.char, raw_key) if taps.kept_keycodes[raw_key]
        up.char = nil
        up.raw_key = nil
      end

      # The releases of last tick's taps, stamped as if they came now. A
      # release of this batch keeps its own char and raw key.
      def __cb_release_due_taps__(up, taps)
        due_names = taps.due_names
        due_codes = taps.due_keycodes
        return nil if due_names.empty? && due_codes.empty? && taps.due_raw_key.nil?

        tick = InputTicks.tick_count
        due_names.each_key { |k| up.__write__(k, tick) }
        due_codes.each_key { |c| up.keycodes[c] = tick }
        if up.raw_key.nil? && !taps.due_raw_key.nil?
          up.char = taps.due_char
          up.raw_key = taps.due_raw_key
        end
        nil
      end

      # The canvas turned: the runtime's orientation and logical size swap,
      # and the grid's origin and the layout follow.
      def __cb_orientation_changed__(grid)
        @args.events[:orientation_changed] = true
        grid.orientation_changed = true
        @orientation = @orientation == :portrait ? :landscape : :portrait
        @logical_width, @logical_height = @logical_height, @logical_width
        if __answers__(grid, :origin_name) && grid.origin_name == :center
          grid.origin_center!(force: true) if __answers__(grid, :origin_center!)
        elsif __answers__(grid, :origin_bottom_left!)
          grid.origin_bottom_left!(force: true)
        end
        Layout.orientation_changed! if Layout.respond_to?(:orientation_changed!)
        nil
      end

      def __cb_stamp_touch_count__
        @current_touch_count_changed_at = InputTicks.tick_count
        @current_touch_count_changed_global_at = InputTicks.global_tick_count
      end

      def __cb_set_pose__(target, x, y, z, ox, oy, oz)
        p = target[:position]
        p[:x] = x
        p[:y] = y
        p[:z] = z
        o = target[:orientation]
        o[:x] = ox
        o[:y] = oy
        o[:z] = oz
        nil
      end

      def __cb_to_config__(name, *values)
        config = @controller_config
        return nil unless config && config.respond_to?(name)

        config.send(name, *values)
      end

      # r pressed this tick with control and shift, control and meta, or
      # meta and shift reboots the VM; with control alone it resets.
      def __cb_reset_via_keyboard__(kb)
        return nil unless kb.key_down.r

        held = ->(name) { kb.key_down.send(name) || kb.key_held.send(name) }
        control = held.call(:control)
        shift = held.call(:shift)
        meta = held.call(:meta)
        if (control && shift) || (control && meta) || (meta && shift)
          reboot
        elsif control
          unless @reset_via_ctrl_r_logged
            @reset_via_ctrl_r_logged = true
            __log__('Engine', 2, Messages.messages_reset_via_ctrl_r)
          end
          if @a11y_emulation && __answers__(@a11y_emulation, :enabled?) && @a11y_emulation.enabled?
            @a11y_emulation.disable_via_ctrl_r! if __answers__(@a11y_emulation, :disable_via_ctrl_r!)
            @args.inputs.clear
          elsif __cb_console_visible__
            reset
          else
            reset_next_tick
          end
        end
        nil
      end
    end

    include CBridge
  end
end
