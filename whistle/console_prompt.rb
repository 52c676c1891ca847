# The console's prompt: the text being typed, the cursor (in characters and
# in pixels from the prompt's left edge), editing, word moves and Tab
# completion. Simulation thread only.
module FWX
  class Console
    class Prompt
      WORD_LIMITER_CHARS = ['`', '~', '!', '@', '#', '$', '%', '^', '&', '*', '-', '=', '+', '(', ')', '[', ']',
                            '{', '}', '|', ';', ':', "'", '"', ',', '.', '<', '>', '/', '?', '_', ' ', "\t", "\n",
                            "\0"].freeze

      AUTOCOMPLETE_BUG_TEXT = "* BUG: Tab autocompletion failed. Let us know about this.\n"
      NO_CANDIDATES_BOX = "+--------+\n| (none) |\n+--------+"

      attr_accessor :font_style, :console_text_width, :last_input_str, :last_input_str_changed
      attr_reader :current_input_str, :cursor_position, :prompt_text

      def initialize(font_style:, text:, console_text_width:)
        @font_style = font_style
        @prompt_text = text
        @current_input_str = ''
        @console_text_width = console_text_width
        @last_input_str = ''
        @last_input_str_changed = false
        @cursor_position = 0
        @cursor_x_offset = nil
        __reset_autocomplete__
      end

      # Replacing the whole text puts the cursor at its end.
      def current_input_str=(str)
        @current_input_str = str.to_s.dup
        @cursor_position = @current_input_str.length
        __edited__
      end

      def clear
        self.current_input_str = ''
      end

      # The label text: the prompt and what was typed.
      def text
        "#{@prompt_text}#{@current_input_str}"
      end

      def insert(str)
        str = str.to_s
        return nil if str.empty?

        @current_input_str = "#{@current_input_str[0, @cursor_position]}#{str}#{@current_input_str[@cursor_position..-1]}"
        @cursor_position += str.length
        __edited__
      end

      def backspace
        return nil if @cursor_position <= 0

        s = @current_input_str
        @current_input_str = "#{s[0, @cursor_position - 1]}#{s[@cursor_position..-1]}"
        @cursor_position -= 1
        __edited__
      end

      def delete
        s = @current_input_str
        return nil if @cursor_position >= s.length

        @current_input_str = "#{s[0, @cursor_position]}#{s[(@cursor_position + 1)..-1]}"
        __edited__
      end

      def move_cursor_home
        __move_cursor_to__(0)
      end

      def move_cursor_end
        __move_cursor_to__(@current_input_str.length)
      end

      def move_cursor_left
        __move_cursor_to__(@cursor_position - 1)
      end

      def move_cursor_right
        __move_cursor_to__(@cursor_position + 1)
      end

      # To the start of the word before the cursor, or of the run of
      # boundary characters right before it.
      def move_cursor_left_word
        s = @current_input_str
        pos = @cursor_position
        return nil if pos <= 0

        boundary = __boundary__(s[pos - 1])
        pos -= 1 while pos > 0 && __boundary__(s[pos - 1]) == boundary
        __move_cursor_to__(pos)
      end

      # To the end of the word after the cursor, or of the run of boundary
      # characters at it.
      def move_cursor_right_word
        s = @current_input_str
        pos = @cursor_position
        return nil if pos >= s.length

        boundary = __boundary__(s[pos])
        pos += 1 while pos < s.length && __boundary__(s[pos]) == boundary
        __move_cursor_to__(pos)
      end

      # Pixels from the prompt's left edge to the cursor: the width of the
      # prompt text and what stands before the cursor.
      def cursor_x_offset
        @cursor_x_offset ||= __measure__("#{@prompt_text}#{@current_input_str[0, @cursor_position]}")
      end

      def tick
        @last_input_str_changed = @last_input_str != @current_input_str
        @last_input_str = @current_input_str.dup if @last_input_str_changed
        nil
      end

      # Tab: the first press after an edit prints the candidates, each
      # further press puts the next one (cycling) into the prompt.
      def autocomplete
        if @autocomplete_candidates.nil?
          text = @current_input_str
          dot = text.rindex('.')
          @autocomplete_base = dot ? text[0..dot] : ''
          prefix = dot ? text[(dot + 1)..-1] : text
          receiver_text = dot ? text[0, dot] : nil
          @autocomplete_candidates = __candidates__(receiver_text, prefix)
          @autocomplete_index = 0
          puts "* AUTOCOMPLETE CANDIDATES: #{text}..\n#{Prompt.candidates_table(@autocomplete_candidates, @console_text_width)}"
          return nil
        end
        return nil if @autocomplete_candidates.empty?

        name = @autocomplete_candidates[@autocomplete_index % @autocomplete_candidates.length]
        @autocomplete_index = (@autocomplete_index + 1) % @autocomplete_candidates.length
        shown = name.end_with?('=') && name.length > 1 ? "#{name[0..-2]} = " : name
        @current_input_str = "#{@autocomplete_base}#{shown}"
        @cursor_position = @current_input_str.length
        @cursor_x_offset = nil
        nil
      rescue Exception => e
        __reset_autocomplete__
        puts "#{AUTOCOMPLETE_BUG_TEXT}#{e}"
        nil
      end

      # The candidates in a box, in as many columns (each as wide as the
      # longest name plus 4) as fit the width.
      def self.candidates_table(names, width)
        return NO_CANDIDATES_BOX if names.empty?

        col_w = names.map(&:length).max + 4
        cols = ((width.to_i - 4).idiv(col_w)).clamp(1, names.length)
        inner = cols * col_w
        border = "+#{'-' * (inner + 2)}+"
        rows = names.each_slice(cols).map { |row| "| #{row.map { |n| n.ljust(col_w) }.join.ljust(inner)} |" }
        ([border] + rows + [border]).join("\n")
      end

      private

      def __boundary__(char)
        WORD_LIMITER_CHARS.include?(char)
      end

      def __move_cursor_to__(pos)
        pos = pos.clamp(0, @current_input_str.length)
        return nil if pos == @cursor_position

        @cursor_position = pos
        @cursor_x_offset = nil
        nil
      end

      def __edited__
        @cursor_position = @cursor_position.clamp(0, @current_input_str.length)
        @cursor_x_offset = nil
        __reset_autocomplete__
        nil
      end

      def __reset_autocomplete__
        @autocomplete_candidates = nil
        @autocomplete_base = ''
        @autocomplete_index = 0
      end

      def __measure__(text)
        return 0 unless $fwx && $fwx.respond_to?(:calcstringbox)

        w, = $fwx.calcstringbox(text, @font_style.size_enum, @font_style.font)
        w.to_i
      end

      # What the receiver answers to `autocomplete_methods` that begins with
      # the prefix; a receiver that names nothing known has none.
      def __candidates__(receiver_text, prefix)
        receiver = if receiver_text.nil?
                     ConsoleEvaluator
                   else
                     begin
                       ConsoleEvaluator.evaluate(receiver_text)
                     rescue NameError
                       return []
                     end
                   end
        return [] unless receiver.respond_to?(:autocomplete_methods)

        names = receiver.autocomplete_methods.to_a.map(&:to_s)
        names.select { |n| n.start_with?(prefix) }.uniq
      end
    end
  end
end
