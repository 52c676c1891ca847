# The window's helpers on the runtime.
module FWX
  class Runtime
    # Sizes the window to `scale` times the 1280x720 logical size, for a
    # screen of the given aspect (16:9 unless said).
    def set_window_scale(scale, aspect_unit_w = 16, aspect_unit_h = 9)
      @ffi_draw.set_window_scale(scale, aspect_unit_w, aspect_unit_h)
    end
  end
end
