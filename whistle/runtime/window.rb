# The window's helpers on the runtime: what the platform lets a game do
# with its window, and the commands that do it. Every command is only
# queued into the tick's scene stream; the renderer carries it out.
module FWX
  class Runtime
    module Window
      HD_MAX_SCALE_HINT = "* INFO - ~set_hd_max_scale~ ignored.\n" \
                          "HD mode is not enabled, so there is no maximum scale to set.\n" \
                          "To enable it, add the following to =metadata/game_metadata.txt=:\n" \
                          "#+begin_src\n" \
                          "  hd=true\n" \
                          "  # optional: render at the display's full pixel density\n" \
                          "  highdpi=true\n" \
                          "  # optional: fill the whole window instead of letterboxing\n" \
                          "  hd_letterbox=false\n" \
                          "#+end_src\n" \
                          "Then restart the game.\n"

      def can_resize_window?
        !(platform?(:steamdeck) || platform?(:ios) || platform?(:android))
      end

      def can_move_window?
        !(platform?(:steamdeck) || platform?(:ios) || platform?(:android) || platform?(:web))
      end

      def can_close_window?
        !(platform?(:ios) || platform?(:web))
      end

      def can_change_orientation?
        return false if platform?(:steamdeck) || platform?(:web)
        return __cvar_on__('game_metadata.orientation_both') if platform?(:ios) || platform?(:android)

        true
      end

      def window_fullscreen?
        @window_fullscreen
      end

      # The switch drops the mouse grab on some window systems, so the grab
      # is sent again afterwards: straight to the draw commands, since
      # set_mouse_grab leaves out a value it already sent.
      def set_window_fullscreen(enable = true)
        return nil if enable == @window_fullscreen

        @window_fullscreen = enable
        @ffi_draw.toggle_fullscreen(enable)
        @ffi_draw.set_mouse_grab(0)
        @ffi_draw.set_mouse_grab(@mouse_grab.to_i)
        nil
      end

      def toggle_window_fullscreen
        set_window_fullscreen(!window_fullscreen?)
      end

      def set_window_title(title)
        title = '' if title.nil?
        @ffi_draw.set_window_title(title.to_s)
      end

      # Sizes the window to `scale` times the logical size, for a screen of
      # the given aspect (16:9 unless said).
      def set_window_scale(scale, aspect_unit_w = 16, aspect_unit_h = 9)
        @ffi_draw.set_window_scale(scale, aspect_unit_w, aspect_unit_h)
      end

      def set_window_size(w_px, h_px)
        @ffi_draw.set_window_size(w_px, h_px)
      end

      def set_window_position(x_px, y_px)
        @ffi_draw.set_window_position(x_px, y_px)
      end

      def move_window_to_next_display
        return nil unless can_move_window?

        @ffi_draw.move_window_to_next_display
      end

      def maximize_window
        return nil unless can_resize_window?

        @ffi_draw.maximize_window
      end

      # A shipped game does not take the focus from the player.
      def raise_window
        return nil if @production

        @ffi_draw.raise_window
      end

      def set_orientation(name)
        return nil if @orientation == name

        toggle_orientation
      end

      def toggle_orientation
        return nil unless can_change_orientation?

        @ffi_draw.toggle_orientation
      end

      def set_scale_quality(value)
        @ffi_draw.set_scale_quality(value)
      end

      def set_hd_max_scale(value)
        unless __hd_mode__?
          puts HD_MAX_SCALE_HINT
          return nil
        end

        @ffi_draw.set_hd_max_scale(value)
      end

      def set_hd_letterbox(value)
        return nil if @args.grid.letterbox == value

        toggle_hd_letterbox
      end

      def toggle_hd_letterbox
        return nil unless __hd_mode__?

        grid = @args.grid
        grid.letterbox = !grid.letterbox
        @ffi_draw.toggle_hd_letterbox
      end

      private

      def __hd_mode__?
        @args.grid.hd?
      end

      # An int cvar is on when it is not 0 (0 is true in Ruby).
      def __cvar_on__(name)
        cvar = $cvars && $cvars[name]
        value = cvar.respond_to?(:value) ? cvar.value : nil
        value == true || (value.is_a?(Numeric) && value != 0)
      end
    end

    include Window
  end
end
