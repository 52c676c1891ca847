# The console's font, size and line spacing, with the letter size measured
# once (the console's font is monospaced).
module FWX
  class Console
    class FontStyle
      attr_reader :font, :size_enum, :line_height

      def initialize(font:, size_enum:, line_height:)
        @font = font
        @size_enum = size_enum
        @line_height = line_height
      end

      # [w, h] of "W"; a VM without a font to measure with (no window yet)
      # gets a stand-in rather than a zero that the text width divides by.
      def letter_size
        return @letter_size if @letter_size

        w, h = $fwx && $fwx.respond_to?(:calcstringbox) ? $fwx.calcstringbox('W', @size_enum, @font) : [0, 0]
        w = 10 if w.nil? || w <= 0
        h = 20 if h.nil? || h <= 0
        @letter_size = [w, h]
      end

      def line_height_px
        @line_height_px ||= letter_size[1] * @line_height
      end

      def label(x:, y:, text:, color:, alignment_enum: 0)
        c = color.respond_to?(:to_h) ? color.to_h : {}
        { x: x, y: y + line_height_px, text: text, font: @font, size_enum: @size_enum,
          alignment_enum: alignment_enum, r: c[:r], g: c[:g], b: c[:b], a: c[:a] }
      end
    end
  end
end
