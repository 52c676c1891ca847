# Accessibility on the runtime: whether args.outputs.a11y is processed, the
# emulation's switches, the click that an activation becomes, the export of
# the processed elements to the platform in window points, and speech.
module FWX
  class Runtime
    # Speech of a text.
    module A11y
      def say(message)
        unless @platform == 'Mac OS X'
          puts '* INFO - A11y#say only supported on Mac (for now).'
          return nil
        end

        text = message.to_s.gsub('...', 'elipses, ').gsub("\n", ' ').gsub('.', ', ')
        @ffi_misc.say(text)
        nil
      end
    end

    include A11y

    # An activation taken in this long after it happened still clicks.
    A11Y_ACTIVATION_WINDOW_TICKS = 30
    # The export's period while no notification is out.
    A11Y_EXPORT_EVERY_TICKS = 30

    # On while the emulation runs or the platform's screen reader asked for
    # it at creation.
    def a11y_enabled?
      emulation = @a11y_emulation
      return true if emulation && __answers__(emulation, :enabled?) && emulation.enabled?

      @a11y_enabled ? true : false
    end

    def a11y_enable!
      @a11y_emulation.enable!
    end

    def a11y_disable!
      @a11y_emulation.disable!
    end

    # The emulation's turn, then an activation of this tick becomes a left
    # click at the element's centre: pressed 5 ticks later, released 5
    # after that.
    def a11y_inputs_tick_before
      @a11y_emulation.tick_before
      a11y = @args.inputs.a11y
      raw = a11y[:activated_global_at_raw]
      return nil unless raw.is_a?(Numeric) && (raw - Kernel.global_tick_count).abs < A11Y_ACTIVATION_WINDOW_TICKS

      id = a11y[:activated_id].to_s
      return nil if id.empty?

      element = @args.outputs.a11y_processed[id]
      return nil unless element

      center = Geometry.rect_props(element)[:center]
      __mouse_move_relative_with_untransformed_points_(center[:x], center[:y], 0, 0, false)
      on_tick_count(Kernel.tick_count + 5) do
        mouse_button_pressed(1, false)
        on_tick_count(Kernel.tick_count + 5) { mouse_button_up(1, false) }
      end
      nil
    end

    def a11y_tick_fwx_engine_after
      processed = @args.outputs.a11y_processed
      notification = !processed.empty? && processed.any? { |_, e| e[:a11y_trait].to_s == 'notification' }
      return nil if !notification && Kernel.global_tick_count % A11Y_EXPORT_EVERY_TICKS != 0

      grid = @args.grid
      screen_h = a11y_logical_to_points(grid.allscreen_h || grid.h)
      offset_x = a11y_logical_to_points(grid.allscreen_offset_x || 0)
      offset_y = a11y_logical_to_points(grid.allscreen_offset_y || 0)
      records = processed.map do |id, e|
        y = a11y_logical_to_points(e[:y] || 0)
        h = a11y_logical_to_points(e[:h] || 0)
        text = e[:a11y_text].to_s.gsub("\n", ' ')
        text += ' . Button.' if e[:a11y_trait].to_s == 'button'
        {
          x: offset_x + a11y_logical_to_points(e[:x] || 0),
          y: screen_h - (offset_y + y) - h,
          w: a11y_logical_to_points(e[:w] || 0),
          h: h,
          a11y_id: id.to_s,
          a11y_trait: e[:a11y_trait].to_s,
          a11y_text: text,
          a11y_notification_target: e[:a11y_notification_target]
        }
      end
      records = records.sort_by { |r| [r[:y], r[:x]] }
      @ffi_draw.draw_a11ys(records)
      nil
    end

    # Logical units to window points. Until the window's first size notice
    # fills the grid's whole-screen values, a unit is one point.
    def a11y_logical_to_points(logical)
      grid = @args.grid
      w = grid.allscreen_w
      w_px = grid.allscreen_w_px
      w_pt = grid.allscreen_w_pt
      return logical.to_f if [w, w_px, w_pt].any? { |v| !v.is_a?(Numeric) || v == 0 }

      logical * (w_px / w) * (w_pt / w_px)
    end
  end
end
