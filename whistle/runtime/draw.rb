# Drawing from Ruby: the output elements the native packer hands back to the
# runtime one at a time (Arrays, objects answering primitive_marker ...) are
# read here attribute by attribute and passed to one FFI::Draw native; the
# tick's pixel arrays and screenshots are packed from here too. Then the
# runtime's small wrappers over the draw natives: cursor, mouse grab, URL,
# screenshots, reset simulation and text measuring.
module FWX
  class Runtime
    module Draw
      def draw_solid(s)
        return nil if s.nil?

        begin
          return s.draw_override(@ffi_draw) if s.respond_to?(:draw_override)

          s = s.as_hash if s.is_a?(OpenEntity)
          if !s.w && !s.h
            @ffi_draw.draw_triangle_2(s.x, s.y, s.x2, s.y2, s.x3, s.y3, s.r, s.g, s.b, s.a,
                                      nil, nil, nil, nil, nil, nil, nil, s.blendmode_enum || 1,
                                      s.r2, s.g2, s.b2, s.a2, s.r3, s.g3, s.b3, s.a3)
          else
            @ffi_draw.draw_solid_3(s.x, s.y, s.w, s.h, s.r, s.g, s.b, s.a, s.blendmode_enum || 1,
                                   __draw_anchor__(s, :anchor_x), __draw_anchor__(s, :anchor_y))
          end
        rescue Exception => e
          raise_conversion_for_rendering_failed(s, e, :solid)
        end
        nil
      end

      def draw_sprite(s)
        return nil if s.nil?

        begin
          return s.draw_override(@ffi_draw) if s.respond_to?(:draw_override)

          s = s.as_hash if s.is_a?(OpenEntity)
          if !s.w && !s.h
            @ffi_draw.draw_triangle(s.x, s.y, s.x2, s.y2, s.x3, s.y3, s.r || 255, s.g || 255, s.b || 255,
                                    s.a || 255, s.path || 'pixel', s.source_x, s.source_y, s.source_x2,
                                    s.source_y2, s.source_x3, s.source_y3, s.blendmode_enum || 1)
          elsif s.is_a?(Hash)
            @ffi_draw.draw_sprite_hash(s)
          else
            @ffi_draw.draw_sprite_6(s.x, s.y, s.w, s.h, (s.path || 'pixel').to_s, s.angle, s.a, s.r, s.g, s.b,
                                    s.tile_x, s.tile_y, s.tile_w, s.tile_h,
                                    !!s.flip_horizontally, !!s.flip_vertically,
                                    s.angle_anchor_x, s.angle_anchor_y,
                                    s.source_x, s.source_y, s.source_w, s.source_h,
                                    s.blendmode_enum || 1, __draw_optional__(s, :anchor_x),
                                    __draw_optional__(s, :anchor_y), __draw_optional__(s, :scale_quality_enum))
          end
        rescue Exception => e
          raise_conversion_for_rendering_failed(s, e, :sprite)
        end
        nil
      end

      def draw_label(s)
        return nil if s.nil?

        begin
          return s.draw_override(@ffi_draw) if s.respond_to?(:draw_override)

          s = s.as_hash if s.is_a?(OpenEntity)
          @ffi_draw.draw_label_5(s.x, s.y, (s.text || '').to_s, s.size_enum, s.alignment_enum,
                                 s.r, s.g, s.b, s.a, s.font,
                                 s.vertical_alignment_enum || 2, s.blendmode_enum || 1,
                                 __draw_optional__(s, :size_px), __draw_optional__(s, :anchor_x),
                                 __draw_optional__(s, :anchor_y))
        rescue Exception => e
          raise_conversion_for_rendering_failed(s, e, :label)
        end
        nil
      end

      # A line without x2 is given by its size: a zero size draws one pixel.
      def draw_line(s)
        return nil if s.nil?

        begin
          return s.draw_override(@ffi_draw) if s.respond_to?(:draw_override)

          s = s.as_hash if s.is_a?(OpenEntity)
          if s.x2
            @ffi_draw.draw_line_2(s.x, s.y, s.x2, s.y2, s.r, s.g, s.b, s.a, s.blendmode_enum || 1)
          else
            w = s.w || 0
            w = 1 if w == 0
            h = s.h || 0
            h = 1 if h == 0
            x = s.x || 0
            y = s.y || 0
            @ffi_draw.draw_line_2(x, y, x + w - 1, y + h - 1, s.r, s.g, s.b, s.a, s.blendmode_enum || 1)
          end
        rescue Exception => e
          raise_conversion_for_rendering_failed(s, e, :line)
        end
        nil
      end

      def draw_border(s)
        return nil if s.nil?

        begin
          return s.draw_override(@ffi_draw) if s.respond_to?(:draw_override)

          s = s.as_hash if s.is_a?(OpenEntity)
          @ffi_draw.draw_border_3(s.x, s.y, s.w, s.h, s.r, s.g, s.b, s.a, s.blendmode_enum || 1,
                                  __draw_anchor__(s, :anchor_x), __draw_anchor__(s, :anchor_y))
        rescue Exception => e
          raise_conversion_for_rendering_failed(s, e, :border)
        end
        nil
      end

      def draw_screenshot(s)
        return nil if s.nil?

        begin
          return s.draw_override(@ffi_draw) if s.respond_to?(:draw_override)

          s = s.as_hash if s.is_a?(OpenEntity)
          @ffi_draw.draw_screenshot((s.path || '').to_s, s.x, s.y, s.w, s.h, s.angle, s.a, s.r, s.g, s.b,
                                    s.tile_x, s.tile_y, s.tile_w, s.tile_h,
                                    !!s.flip_horizontally, !!s.flip_vertically,
                                    s.angle_anchor_x, s.angle_anchor_y,
                                    s.source_x, s.source_y, s.source_w, s.source_h)
        rescue Exception => e
          raise_conversion_for_rendering_failed(s, e, :screenshot)
        end
        nil
      end

      # A screenshot is taken once: a catch-up tick that runs no Ruby packs
      # the same outputs again, and must not write (or report) it twice.
      def draw_screenshots
        shots = @args.outputs.screenshots
        begin
          shots.each { |e| draw_screenshot(e) }
        ensure
          shots.clear
        end
        nil
      end

      # Arrays whose length is not width x height are not uploaded: the
      # renderer would refuse them anyway.
      def pixel_arrays
        arrays = @args.pixel_arrays
        return nil if arrays.empty?

        arrays.each do |name, pa|
          next unless pa.pixels.length == pa.width * pa.height

          @ffi_draw.upload_pixel_array(name.to_s, pa.width.to_i, pa.height.to_i, pa.pixels)
        end
        nil
      rescue Exception => e
        pause!
        pretty_print_exception_and_export!(e)
        nil
      end

      # The draw method for each primitive marker.
      PRIMITIVE_DRAWERS = { solid: :draw_solid, sprite: :draw_sprite, label: :draw_label, line: :draw_line,
                            border: :draw_border }.freeze

      # Anything without a known marker, a value that cannot be a primitive
      # at all (true, a number, a pointer ...) included, pauses the game
      # with the message below.
      def draw_primitive(s)
        return nil if s.nil?

        __draw_by_marker__(s, PRIMITIVE_DRAWERS)
      end

      private

      def __draw_anchor__(s, name)
        s.respond_to?(name) ? s.send(name) : 0
      end

      def __draw_optional__(s, name)
        s.respond_to?(name) ? s.send(name) : nil
      end

      # Draws `s` with the method `drawers` names for its primitive marker;
      # an unknown marker, like any failure, pauses the game and shows why.
      def __draw_by_marker__(s, drawers)
        drawer = drawers[s.primitive_marker]
        unless drawer
          raise "* ERROR:\n" + s.to_s + "\n" + "\n" + "I don't know how to use the above " + s.class.to_s +
                " with SDL's FFI. Please\n" +
                "add a method on the object called ~primitive_marker~ that\n" +
                "returns :solid, :sprite, :label, :line, or :border. If the object\n" +
                "is a Hash, please add { primitive_marker: :PRIMITIVE_SYMBOL } to the Hash.\n" +
                "\n"
        end

        send(drawer, s)
        nil
      rescue Exception => e
        pause!
        pretty_print_exception_and_export!(e)
        nil
      end
    end

    # The same dispatch with z coordinates, for a renderer in three
    # dimensions; FFI::Draw has no such natives, so each call reports the
    # element as not convertible.
    module DrawVR
      def draw_vr_solid(s)
        return nil if s.nil?

        begin
          return s.draw_override(@ffi_draw) if s.respond_to?(:draw_override)

          s = s.as_hash if s.is_a?(OpenEntity)
          if !s.w && !s.h
            @ffi_draw.draw_vr_triangle(s.x, s.y, s.z, s.x2, s.y2, s.z2, s.x3, s.y3, s.z3, s.r, s.g, s.b, s.a,
                                       nil, nil, nil, nil, nil, nil, nil, s.blendmode_enum || 1)
          else
            @ffi_draw.draw_vr_solid(s.x, s.y, s.z, s.w, s.h, s.r, s.g, s.b, s.a, s.blendmode_enum || 1)
          end
        rescue Exception => e
          raise_conversion_for_rendering_failed(s, e, :solid)
        end
        nil
      end

      def draw_vr_sprite(s)
        return nil if s.nil?

        begin
          return s.draw_override(@ffi_draw) if s.respond_to?(:draw_override)

          s = s.as_hash if s.is_a?(OpenEntity)
          if !s.w && !s.h
            @ffi_draw.draw_vr_triangle(s.x, s.y, s.z, s.x2, s.y2, s.z2, s.x3, s.y3, s.z3,
                                       s.r || 255, s.g || 255, s.b || 255, s.a || 255, s.path || 'pixel',
                                       s.source_x, s.source_y, s.source_x2, s.source_y2, s.source_x3,
                                       s.source_y3, s.blendmode_enum || 1)
          else
            @ffi_draw.draw_vr_sprite(s.x, s.y, s.z, s.w, s.h, (s.path || 'pixel').to_s, s.angle, s.angle_x,
                                     s.angle_y, s.a, s.r, s.g, s.b, s.tile_x, s.tile_y, s.tile_w, s.tile_h,
                                     !!s.flip_horizontally, !!s.flip_vertically, s.angle_anchor_x,
                                     s.angle_anchor_y, s.source_x, s.source_y, s.source_w, s.source_h,
                                     s.blendmode_enum || 1)
          end
        rescue Exception => e
          raise_conversion_for_rendering_failed(s, e, :sprite)
        end
        nil
      end

      def draw_vr_label(s)
        return nil if s.nil?

        begin
          return s.draw_override(@ffi_draw) if s.respond_to?(:draw_override)

          s = s.as_hash if s.is_a?(OpenEntity)
          @ffi_draw.draw_vr_label(s.x, s.y, s.z, (s.text || '').to_s, s.size_enum, s.alignment_enum,
                                  s.r, s.g, s.b, s.a, s.font, s.vertical_alignment_enum || 2,
                                  s.blendmode_enum || 1)
        rescue Exception => e
          raise_conversion_for_rendering_failed(s, e, :label)
        end
        nil
      end

      def draw_vr_line(s)
        return nil if s.nil?

        begin
          return s.draw_override(@ffi_draw) if s.respond_to?(:draw_override)

          s = s.as_hash if s.is_a?(OpenEntity)
          @ffi_draw.draw_vr_line(s.x, s.y, s.z, s.x2, s.y2, s.z2, s.r, s.g, s.b, s.a, s.blendmode_enum || 1)
        rescue Exception => e
          raise_conversion_for_rendering_failed(s, e, :line)
        end
        nil
      end

      def draw_vr_border(s)
        return nil if s.nil?

        begin
          return s.draw_override(@ffi_draw) if s.respond_to?(:draw_override)

          s = s.as_hash if s.is_a?(OpenEntity)
          @ffi_draw.draw_vr_border(s.x, s.y, s.z, s.w, s.h, s.r, s.g, s.b, s.a, s.blendmode_enum || 1)
        rescue Exception => e
          raise_conversion_for_rendering_failed(s, e, :border)
        end
        nil
      end

      VR_PRIMITIVE_DRAWERS = { solid: :draw_vr_solid, sprite: :draw_vr_sprite, label: :draw_vr_label,
                               line: :draw_vr_line, border: :draw_vr_border }.freeze

      def draw_vr_primitive(s)
        __draw_by_marker__(s, VR_PRIMITIVE_DRAWERS)
      end
    end

    include Draw
    include DrawVR

    # Cursor and mouse.

    def show_cursor
      return nil if @cursor_shown

      @cursor_shown = true
      @ffi_draw.toggle_cursor(true)
      nil
    end

    # The console needs the pointer: while it shows, the cursor stays.
    def hide_cursor
      return nil unless @cursor_shown

      if __answers__(@console, :visible?) && @console.visible?
        @cursor_shown = true
        @ffi_draw.toggle_cursor(true)
      else
        @cursor_shown = false
        @ffi_draw.toggle_cursor(false)
      end
      nil
    end

    def cursor_shown?
      @cursor_shown
    end

    def set_system_cursor(name)
      @ffi_draw.set_system_cursor(name.to_s)
    end

    def set_cursor(path, hot_x = 0, hot_y = 0)
      @ffi_draw.set_cursor(path, hot_x, hot_y)
    end

    # 0 free, 1 grabbed, 2 relative; a repeated setting is not sent again.
    def set_mouse_grab(value)
      return nil if value == @mouse_grab

      @mouse_grab = value
      @ffi_draw.set_mouse_grab(value.to_i)
    end

    def openurl(url)
      @ffi_draw.openurl(url)
    end

    def open_url(url)
      openurl(url)
    end

    MAILTO_TEXT_CHARS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~'
    # An address keeps its "@" (and the "+" of tagged addresses) as it is.
    MAILTO_ADDRESS_CHARS = "#{MAILTO_TEXT_CHARS}@+"

    # A mail link, opened as any other URL. Each part is percent-encoded, so
    # an "&", "?", "#" or blank in a subject or body stays text of that
    # part, and line breaks are sent as CR LF, as mail links carry them.
    # The exception is accepted for old callers and not used.
    def mailto(email:, subject:, body: nil, exception: nil)
      address = FWX.percent_encode(email, MAILTO_ADDRESS_CHARS)
      subject = FWX.percent_encode(__mailto_lines__(subject), MAILTO_TEXT_CHARS)
      body = FWX.percent_encode(__mailto_lines__(body), MAILTO_TEXT_CHARS)
      openurl("mailto:#{address}?subject=#{subject}&body=#{body}")
    end

    def __mailto_lines__(text)
      text.to_s.gsub("\r\n", "\n").gsub("\n", "\r\n")
    end

    def take_screenshot
      @args.outputs.screenshots.length > 0
    end

    def simulate_render_targets_reset
      @ffi_draw.simulate_render_targets_reset
    end

    def simulate_render_device_reset
      @ffi_draw.simulate_render_device_reset
    end

    # Text measuring.

    def text_font
      nil
    end

    # [w, h] of the text at a size enumeration (22 + 2 x size pixels), or at
    # a pixel size: measured at ten times the size and scaled back, so that
    # sizes between two enumerations keep their precision. A nil font
    # measures with the engine's own.
    def calcstringbox(text, positional_size_enum = 0, positional_font = 'font.ttf', size_enum: nil, size_px: nil,
                      font: nil)
      text = '' if text.nil?
      text = text.to_s unless text.is_a?(String)
      size = size_enum.nil? ? positional_size_enum : size_enum
      font = positional_font if font.nil?
      size ||= 0
      if size_px
        size = ((size_px * 10 - 22) / 2).floor
        w, h = __measure_text__(text, size, font)
        [w / 10, h / 10]
      else
        __measure_text__(text, size, font)
      end
    end

    def calcstringbox_h(text, positional_size_enum = 0, positional_font = 'font.ttf', size_enum: nil, size_px: nil,
                        font: nil)
      w, h = calcstringbox(text, positional_size_enum, positional_font, size_enum: size_enum, size_px: size_px,
                                                                        font: font)
      { w: w, h: h }
    end

    private

    def __measure_text__(text, size, font)
      @ffi_misc.calcstringbox(text, size.to_f, font || 'font.ttf')
    end
  end
end
