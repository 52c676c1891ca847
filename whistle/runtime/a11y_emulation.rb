# A stand-in for a screen reader while developing: once the game switches it
# on it takes over the keyboard and controller one, moves a focus across
# args.outputs.a11y_processed, announces the focused element, activates
# buttons and draws an overlay of what a screen reader would see.
module FWX
  class A11yEmulation
    attr_reader :runtime
    attr_accessor :enabled, :current_action, :current_element_key, :current_element_value, :ctrl_r_used_global_at

    # Re-enabling within this many global ticks of Ctrl+R resets the game.
    CTRL_R_GRACE_TICKS = 60

    FOCUS_KEYS = [:x, :y, :w, :h, :a11y_id, :a11y_text, :a11y_trait].freeze

    GUIDANCE = [
      '* INFO: A11y Emulation: No element to interact with.',
      'To create A11y nodes do:',
      '#+begin_src',
      '  args.outputs.a11y[:some_id] = {',
      '    a11y_text: "voice over text",',
      '    a11y_trait: :label, # or :button',
      '    x: ...,',
      '    y: ...,',
      '    w: ...,         # optional',
      '    h: ...,         # optional',
      '    size_enum: ..., # optional',
      '    font: ...       # optional',
      '  }',
      '#+end_src',
      '',
      'NOTES:',
      '- if w, h are not provided, then a11y_text will be used to compute these values',
      '- if size_enum is provided (and w or h is not provided), this value',
      '  will be used to compute the rect\'s w and h',
      '- if size_px is provided (and w or h is not provided), this will',
      '  take precedence over size_enum when computing the rect\'s w and h',
      '- if font is provided, this property will be used to compute the rect\'s w and h.'
    ].map { |line| "#{line}\n" }.join.freeze

    def initialize(runtime)
      @runtime = runtime
      @enabled = false
      @current_action = nil
      @current_element_key = nil
      @current_element_value = nil
      @ctrl_r_used_global_at = nil
    end

    def inputs
      @runtime.args.inputs
    end

    def outputs
      @runtime.args.outputs
    end

    def enabled?
      @enabled
    end

    def enable!
      return nil if @enabled

      if @ctrl_r_used_global_at && @ctrl_r_used_global_at.elapsed_time(Kernel.global_tick_count) < CTRL_R_GRACE_TICKS
        # A game that switches the emulation back on at once after Ctrl+R
        # would never let Ctrl+R reset it.
        @ctrl_r_used_global_at = nil
        @runtime.reset_next_tick
        return nil
      end

      @enabled = true
      __notify__('A11y Emulation: Enabled')
      nil
    end

    def disable!
      return nil unless @enabled

      @enabled = false
      __notify__('A11y Emulation: Disabled')
      nil
    end

    def disable_via_ctrl_r!
      disable!
      @ctrl_r_used_global_at = Kernel.global_tick_count
      nil
    end

    def reset
      @enabled = false
      nil
    end

    # Disabled (the common case), the console need not be asked.
    def should_tick?
      return false unless @enabled

      console = @runtime.console
      return false if console.respond_to?(:visible?) && console.visible?
      return false if console.respond_to?(:console_toggle_key_down?) && console.console_toggle_key_down?(@runtime.args)

      true
    end

    def inputs_nav_first?
      kb = inputs.keyboard.key_down
      c = inputs.controller_one.key_down
      ((kb.left || kb.up) && __shift__?) || c.l3 ? true : false
    end

    def inputs_nav_last?
      kb = inputs.keyboard.key_down
      c = inputs.controller_one.key_down
      ((kb.right || kb.down) && __shift__?) || c.r3 ? true : false
    end

    def inputs_nav_left?
      c = inputs.controller_one.key_down
      inputs.keyboard.key_down.left || c.left || c.up ? true : false
    end

    def inputs_nav_right?
      c = inputs.controller_one.key_down
      inputs.keyboard.key_down.right || c.right || c.down ? true : false
    end

    def inputs_activate?
      inputs.keyboard.key_down.enter || inputs.controller_one.key_down.a ? true : false
    end

    def prev_element
      __navigate__(-1)
    end

    def next_element
      __navigate__(1)
    end

    def notify_extended!(message:, duration: 60)
      @runtime.notify_extended!(message: message, duration: duration, a: 255)
      puts "\n#{message}"
      FWX.say(message) if @runtime.platform == 'Mac OS X'
      nil
    end

    def tick_before
      return nil unless should_tick?

      order = __reading_order__
      kb = inputs.keyboard.key_down
      if inputs_nav_first?
        __focus__(order.first)
        @current_action = :info
      elsif inputs_nav_last?
        __focus__(order.last)
        @current_action = :info
      else
        @current_action = if inputs_nav_left?
                            :nav_left
                          elsif inputs_nav_right?
                            :nav_right
                          elsif inputs_activate?
                            :activate
                          elsif kb.backspace
                            :back
                          elsif kb.m
                            :magic_tap
                          elsif kb.i
                            :info
                          end
        __focus__(order.first) if @current_action && @current_element_key.nil?
      end

      inputs.clear
      __act__ if @current_action && @current_element_key
      inputs.last_active = :mouse
      @current_action = nil
      nil
    end

    def tick_after
      return nil unless should_tick?

      inputs.clear
      processed = outputs.a11y_processed
      if processed.empty?
        log_once_important(:a11y_guidance, GUIDANCE)
        @current_element_key = nil
        @current_element_value = nil
        @current_action = nil
        return nil
      end

      __announce_notification__(processed)
      __refresh_focus__(processed)
      __draw_overlay__(processed)
      @current_action = nil if @current_element_key.nil?
      nil
    end

    private

    def __notify__(text)
      @runtime.send(:__notify__, text)
    end

    def __shift__?
      kb = inputs.keyboard
      kb.key_down.shift || kb.key_held.shift ? true : false
    end

    # Top row first, each row from left to right.
    def __reading_order__
      outputs.a11y_processed.values.sort_by { |e| [-e[:y], e[:x]] }
    end

    def __focus__(element)
      if element
        @current_element_key = element[:a11y_id]
        @current_element_value = element
      else
        @current_element_key = nil
        @current_element_value = nil
      end
    end

    def __navigate__(left_right)
      Geometry.rect_navigate(rect: @current_element_value, rects: outputs.a11y_processed.values,
                             left_right: left_right, up_down: 0, wrap_x: true, wrap_y: true)
    end

    # The focus keeps a reduced copy after each tick, so the element the
    # navigation gives back is compared on those keys.
    def __same_element__?(a, b)
      return a.equal?(b) unless a.is_a?(Hash) && b.is_a?(Hash)

      a.slice(*FOCUS_KEYS) == b.slice(*FOCUS_KEYS)
    end

    def __spoken__(element, with_label = false)
      text = element[:a11y_text].to_s
      trait = element[:a11y_trait].to_s
      return "#{text} . Button." if trait == 'button'
      return "#{text} . Label." if with_label && trait == 'label'

      text
    end

    def __act__
      action = @current_action
      case action
      when :nav_left, :nav_right
        candidate = action == :nav_left ? prev_element : next_element
        if __same_element__?(candidate, @current_element_value)
          edge = action == :nav_left ? 'beginning' : 'end'
          notify_extended!(message: "Already at the #{edge} of the list.")
        else
          __focus__(candidate)
          notify_extended!(message: __spoken__(candidate))
        end
      when :activate
        if @current_element_value[:a11y_trait].to_s == 'button'
          a11y = inputs.a11y
          a11y[:activated] = true
          a11y[:activated_at] = Kernel.tick_count
          a11y[:activated_global_at] = Kernel.global_tick_count
          a11y[:activated_global_at_raw] = Kernel.global_tick_count
          a11y[:activated_id] = @current_element_key.to_s
          puts a11y
        else
          notify_extended!(message: __spoken__(@current_element_value, true))
        end
      when :info
        notify_extended!(message: __spoken__(@current_element_value))
      when :back, :magic_tap
        # No screen-reader gesture of these exists to emulate: the focus
        # was taken and nothing else happens.
        nil
      else
        raise "Unknown a11y_emulation action: #{action}"
      end
    end

    def __announce_notification__(processed)
      notification = processed.values.find { |e| e[:a11y_trait].to_s == 'notification' }
      return nil unless notification

      target = notification[:a11y_notification_target].to_s
      if target.empty?
        notify_extended!(message: "\"#{notification[:a11y_text]}\".")
        return nil
      end

      __notify__(target)
      element = processed[target]
      return nil unless element

      @current_element_key = element[:a11y_id]
      @current_element_value = element
      notify_extended!(message: element[:a11y_text].to_s)
    end

    def __refresh_focus__(processed)
      key = @current_element_key
      @current_element_key = nil
      @current_element_value = nil
      element = key && processed[key]
      return nil unless element

      @current_element_key = key
      @current_element_value = element.slice(*FOCUS_KEYS)
    end

    def __draw_overlay__(processed)
      reserved = outputs.reserved
      focused = @current_element_value
      if focused
        reserved << { x: focused[:x] - 2, y: focused[:y] - 2, w: focused[:w] + 4, h: focused[:h] + 4,
                      r: 255, g: 0, b: 0, a: 255, primitive_marker: :border }
        rect = Geometry.rect_props(focused)
        center = rect[:center]
        if focused[:a11y_trait].to_s == 'label'
          x = center[:x]
          y = center[:y]
          anchor_y = -0.5
        else
          x = center[:x]
          y = rect[:y] + rect[:h]
          anchor_y = 0
        end
        text = @current_element_key.to_s
        reserved << { x: x + 1, y: y - 1, text: text, anchor_x: 0.5, anchor_y: anchor_y, r: 255, g: 255, b: 255,
                      primitive_marker: :label }
        reserved << { x: x, y: y, text: text, anchor_x: 0.5, anchor_y: anchor_y, primitive_marker: :label }
      end
      processed.each_value do |e|
        reserved << { x: e[:x] - 2, y: e[:y] - 2, w: e[:w] + 4, h: e[:h] + 4, r: 255, g: 0, b: 0, a: 128,
                      primitive_marker: :border }
      end
      nil
    end
  end
end
