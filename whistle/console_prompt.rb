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
        @cursor_position = __length__
        @offered = false
        __edited__
      end

      # A command the engine puts in the prompt: typing before any other
      # key replaces it rather than joining onto it; a cursor move or an
      # edit makes it the developer's own text.
      def offer(str)
        self.current_input_str = str
        @offered = true
        nil
      end

      # Whether the prompt still holds, untouched, what the engine offered.
      def offered?
        @offered == true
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

        self.current_input_str = '' if @offered
        s = @current_input_str
        at = __cursor_byte__
        @current_input_str = "#{s.byteslice(0, at)}#{str}#{s.byteslice(at, s.bytesize - at)}"
        @cursor_position += TextHelpers.char_count(str)
        __edited__
      end

      # Backspace and Delete take one whole UTF-8 character.
      def backspace
        return nil if @cursor_position <= 0

        s = @current_input_str
        at = __cursor_byte__
        start = TextHelpers.char_start_before(s, at)
        @current_input_str = "#{s.byteslice(0, start)}#{s.byteslice(at, s.bytesize - at)}"
        @cursor_position -= 1
        __edited__
      end

      def delete
        s = @current_input_str
        return nil if @cursor_position >= __length__

        at = __cursor_byte__
        stop = at + TextHelpers.char_bytes_at(s, at)
        @current_input_str = "#{s.byteslice(0, at)}#{s.byteslice(stop, s.bytesize - stop)}"
        __edited__
      end

      def move_cursor_home
        __move_cursor_to__(0)
      end

      def move_cursor_end
        __move_cursor_to__(__length__)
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
        s = TextHelpers.chars(@current_input_str)
        pos = @cursor_position
        return nil if pos <= 0

        boundary = __boundary__(s[pos - 1])
        pos -= 1 while pos > 0 && __boundary__(s[pos - 1]) == boundary
        __move_cursor_to__(pos)
      end

      # To the end of the word after the cursor, or of the run of boundary
      # characters at it.
      def move_cursor_right_word
        s = TextHelpers.chars(@current_input_str)
        pos = @cursor_position
        return nil if pos >= s.length

        boundary = __boundary__(s[pos])
        pos += 1 while pos < s.length && __boundary__(s[pos]) == boundary
        __move_cursor_to__(pos)
      end

      # Pixels from the prompt's left edge to the cursor: the width of the
      # prompt text and what stands before the cursor.
      def cursor_x_offset
        @cursor_x_offset ||= __measure__("#{@prompt_text}#{@current_input_str.byteslice(0, __cursor_byte__)}")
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
        @cursor_position = __length__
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

        col_w = names.map { |n| TextHelpers.char_count(n) }.max + 4
        cols = ((width.to_i - 4).idiv(col_w)).clamp(1, names.length)
        inner = cols * col_w
        border = "+#{'-' * (inner + 2)}+"
        rows = names.each_slice(cols).map do |row|
          "| #{TextHelpers.ljust(row.map { |n| TextHelpers.ljust(n, col_w) }.join, inner)} |"
        end
        ([border] + rows + [border]).join("\n")
      end

      private

      def __boundary__(char)
        WORD_LIMITER_CHARS.include?(char)
      end

      # The text's length and the cursor's place in it count characters.
      def __length__
        TextHelpers.char_count(@current_input_str)
      end

      def __cursor_byte__
        TextHelpers.byte_offset(@current_input_str, @cursor_position)
      end

      def __move_cursor_to__(pos)
        @offered = false
        pos = pos.clamp(0, __length__)
        return nil if pos == @cursor_position

        @cursor_position = pos
        @cursor_x_offset = nil
        nil
      end

      def __edited__
        @offered = false if @offered
        @cursor_position = @cursor_position.clamp(0, __length__)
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
        receiver = receiver_text.nil? ? ConsoleEvaluator : __receiver__(receiver_text)
        return [] if receiver.equal?(NO_RECEIVER) || !receiver.respond_to?(:autocomplete_methods)

        names = receiver.autocomplete_methods.to_a.map(&:to_s)
        names.select { |n| n.start_with?(prefix) }.uniq
      end

      NO_RECEIVER = Object.new.freeze
      RECEIVER_CHARS = (('a'..'z').to_a + ('A'..'Z').to_a + ('0'..'9').to_a + ['_', ':', '$', '.']).freeze
      NAME_START = (('a'..'z').to_a + ['_']).freeze
      NAME_CHARS = (('a'..'z').to_a + ('A'..'Z').to_a + ('0'..'9').to_a + ['_']).freeze
      # The console's own names, read from the globals they stand for.
      CONTEXT_GLOBALS = { 'args' => :$args, 'fwx' => :$fwx, 'state' => :$state, 'wizards' => :$wizards }.freeze

      # The object the receiver text names, read without running anything
      # typed: only the trailing run of names, constants, "::" and dots is
      # looked at, each piece read as a saved local, a global, a constant,
      # an entity's or Hash's key or an object's instance variable, never by
      # calling a method. NO_RECEIVER when it names nothing so readable.
      def __receiver__(text)
        start = text.length
        start -= 1 while start > 0 && RECEIVER_CHARS.include?(text[start - 1])
        pieces = text[start..-1].split('.', -1)
        return NO_RECEIVER if pieces.empty? || pieces.any?(&:empty?)

        value = __first_receiver__(pieces.first)
        pieces.drop(1).each do |piece|
          return NO_RECEIVER if value.equal?(NO_RECEIVER)

          value = __member__(value, piece)
        end
        value
      rescue Exception
        NO_RECEIVER
      end

      def __first_receiver__(piece)
        if piece.start_with?('$')
          return NO_RECEIVER unless __name__?(piece[1..-1]) && global_variables.include?(piece.to_sym)

          # A validated global name: reading it runs nothing.
          return Kernel.eval(piece)
        end
        return __constant__(piece) if ('A'..'Z').include?(piece[0]) || piece.include?(':')
        return NO_RECEIVER unless __name__?(piece)

        locals = ConsoleEvaluator.locals
        return locals[piece.to_sym] if locals.key?(piece.to_sym)

        global = CONTEXT_GLOBALS[piece]
        global ? Kernel.eval(global.to_s) : NO_RECEIVER
      end

      def __constant__(path, value = Object)
        path.split('::', -1).each do |part|
          return NO_RECEIVER unless ('A'..'Z').include?(part[0]) && part.each_char.all? { |c| NAME_CHARS.include?(c) }
          return NO_RECEIVER unless value.is_a?(Module) && value.const_defined?(part)

          value = value.const_get(part)
        end
        value
      end

      def __member__(value, piece)
        return __constant__(piece, value) if value.is_a?(Module) && ('A'..'Z').include?(piece[0])
        return NO_RECEIVER unless __name__?(piece)

        ivar = "@#{piece}".to_sym
        return value.instance_variable_get(ivar) if value.instance_variable_defined?(ivar)

        # Asked of the class: an object's own respond_to? may run its
        # method_missing.
        hash = Hash === value || !value.class.method_defined?(:as_hash) ? value : value.as_hash
        key = piece.to_sym
        return hash[key] if Hash === hash && hash.key?(key)

        NO_RECEIVER
      end

      def __name__?(piece)
        !piece.empty? && NAME_START.include?(piece[0]) && piece.each_char.all? { |c| NAME_CHARS.include?(c) }
      end
    end
  end
end
