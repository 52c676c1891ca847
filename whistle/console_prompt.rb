# The console's prompt: the text being typed and where the cursor is.
# Editing keys and Tab completion build on this.
module FWX
  class Console
    class Prompt
      WORD_LIMITER_CHARS = ['`', '~', '!', '@', '#', '$', '%', '^', '&', '*', '-', '=', '+', '(', ')', '[', ']',
                            '{', '}', '|', ';', ':', "'", '"', ',', '.', '<', '>', '/', '?', '_', ' ', "\t", "\n",
                            "\0"].freeze

      attr_accessor :current_input_str, :font_style, :console_text_width, :last_input_str, :last_input_str_changed
      attr_reader :cursor_position

      def initialize(font_style:, text:, console_text_width:)
        @font_style = font_style
        @prompt = text
        @current_input_str = ''
        @console_text_width = console_text_width
        @last_input_str = ''
        @last_input_str_changed = false
        @cursor_position = 0
      end

      def current_input_str=(str)
        @current_input_str = str.to_s.dup
        @cursor_position = @current_input_str.length
      end

      def clear
        self.current_input_str = ''
      end

      def tick
        @last_input_str_changed = @last_input_str != @current_input_str
        @last_input_str = @current_input_str.dup if @last_input_str_changed
      end
    end
  end
end
