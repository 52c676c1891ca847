# Completion for editors: for a text and a cursor position, the names that
# may follow the word under the cursor. The developer server's completion
# route asks for it with text from any page that can post to it, so the text
# is never evaluated and no name taken from it is ever sent: constants are
# looked up only once they read as constant names, and the state is walked
# through `as_hash` and Hash lookups. Simulation thread only.
module FWX
  class Runtime
    module Autocomplete
      # Entity bookkeeping that is never worth completing.
      AUTOCOMPLETE_ENTITY_METHODS = %w[
        entity_keys_by_ref entity_name as_hash clear! created_at_elapsed entity_id entity_id= tick_count=
        global_created_at_elapsed load_entity_data! meta meta! new? old? __original_eq_eq__ set!
        update_entity_keys_by_ref with_meta
      ].freeze

      # Words of a plain text that are the game's plumbing, not its names.
      AUTOCOMPLETE_TEXT_EXTRA_NAMES = %w[fwx false true args end].freeze

      AUTOCOMPLETE_CONSTANT_FIRST = ('A'..'Z').to_a.freeze
      AUTOCOMPLETE_CONSTANT_REST = (('A'..'Z').to_a + ('a'..'z').to_a + ('0'..'9').to_a + ['_']).freeze
      AUTOCOMPLETE_DIGITS = ('0'..'9').to_a.freeze
      AUTOCOMPLETE_NAME_CHARS = (AUTOCOMPLETE_CONSTANT_REST + ['?', '!']).freeze

      def suggest_autocompletion(opts = {})
        opts ||= {}
        text = opts[:text]
        text = __autocomplete_read__(opts[:file]) if text.nil? && opts[:file]
        return [] unless text.is_a?(String)

        word = __autocomplete_word__(text, __autocomplete_byte_index__(text, opts[:index].to_i))
        return [] if word.nil? || word.start_with?('#')

        token = __autocomplete_blank_pieces__(word).last
        if word.end_with?('.') && token && !token.empty?
          names = __autocomplete_dot_names__(text, __autocomplete_dots__(token))
          return __autocomplete_filter__(names)
        end
        # A name begun after a dot: the receiver's names that begin with it,
        # as the console's Tab gives them.
        partial = __autocomplete_partial__(token)
        if partial
          receiver, prefix = partial
          names = __autocomplete_dot_names__(text, __autocomplete_dots__(receiver))
          return __autocomplete_filter__(names).select { |name| name.start_with?(prefix) }
        end

        __autocomplete_filter__(__autocomplete_text_words__(text), AUTOCOMPLETE_TEXT_EXTRA_NAMES)
      end

      # The cursor is given in characters; the text is walked in bytes. A
      # cursor past the end stays past it.
      def __autocomplete_byte_index__(text, index)
        return index if index < 0

        count = FWX::TextHelpers.char_count(text)
        index > count ? text.bytesize + (index - count) : FWX::TextHelpers.byte_offset(text, index)
      end

      # The cursor line is the first whose running count (each line counted
      # with its line feed) reaches `index`; the word is that line up to the
      # cursor, trimmed. nil when the cursor lies on no line.
      def __autocomplete_word__(text, index)
        return nil if index < 0

        start = 0
        length = text.length
        while start < length
          feed = text.index("\n", start)
          stop = feed ? feed + 1 : length
          if stop >= index
            column = index - start
            return text[start, column].to_s.strip
          end
          start = stop
        end
        nil
      end

      # [receiver, prefix] for a token such as "args.state.sc" (a receiver,
      # a dot, then the start of a name); nil for any other token.
      def __autocomplete_partial__(token)
        return nil if token.nil?

        dot = token.rindex('.')
        return nil if dot.nil? || dot == 0

        prefix = token[(dot + 1)..-1]
        return nil if prefix.empty? || !prefix.each_char.all? { |c| AUTOCOMPLETE_NAME_CHARS.include?(c) }

        [token[0, dot + 1], prefix]
      end

      # The token cut at ".", and each piece again at brackets and parentheses.
      def __autocomplete_dots__(token)
        token.split('.').flat_map do |piece|
          parts = [''.dup]
          piece.each_char do |c|
            if c == '[' || c == ']' || c == '(' || c == ')'
              parts << ''.dup
            else
              parts[-1] << c
            end
          end
          parts.reject(&:empty?)
        end
      end

      def __autocomplete_dot_names__(text, dots)
        dot = dots.last
        return [] if dot.nil?

        args = @args
        case dot
        when 'args' then args.autocomplete_methods
        when 'inputs' then args.inputs.autocomplete_methods
        when 'geometry' then args.geometry.autocomplete_methods
        when 'outputs' then args.outputs.autocomplete_methods
        when 'layout' then args.layout.autocomplete_methods
        when 'keyboard' then args.keyboard.autocomplete_methods
        when 'state' then args.state.autocomplete_methods
        when 'fn' then args.fn.autocomplete_methods
        when 'controller_one', 'controller_two', 'controller_three', 'controller_four'
          args.controller_one.autocomplete_methods
        when 'key_down'
          (text.include?('keyboard') ? args.keyboard : args.controller_one).key_down.autocomplete_methods
        when 'key_up'
          (text.include?('keyboard') ? args.keyboard : args.controller_one).key_up.autocomplete_methods
        when 'assert'
          FWX.const_defined?(:Assert) ? FWX::Assert.instance_methods(false) : []
        when '$fwx', 'fwx' then autocomplete_methods
        when 'mouse' then args.inputs.mouse.autocomplete_methods
        when 'click' then %w[x y point]
        else
          if AUTOCOMPLETE_CONSTANT_FIRST.include?(dot[0])
            constant = __autocomplete_constant__(dot)
            return [] if constant.nil? || !constant.respond_to?(:autocomplete_methods)

            constant.autocomplete_methods
          else
            __autocomplete_state_names__(dots)
          end
        end
      end

      # The constant a name such as "Geometry" or "FWX::Geometry" names, or
      # nil: each part must read as a constant name before it is looked up.
      def __autocomplete_constant__(name)
        parts = name.split('::', -1)
        return nil if parts.empty?

        value = Object
        parts.each do |part|
          return nil unless __autocomplete_constant_name__?(part)
          return nil unless value.is_a?(Module) && value.const_defined?(part)

          value = value.const_get(part)
        end
        value
      rescue Exception
        nil
      end

      def __autocomplete_constant_name__?(part)
        return false if part.empty? || !AUTOCOMPLETE_CONSTANT_FIRST.include?(part[0])

        part.each_char.all? { |c| AUTOCOMPLETE_CONSTANT_REST.include?(c) }
      end

      # The pieces after "state" followed from args.state as Hash keys; the
      # keys of the last value, or its own completion list.
      def __autocomplete_state_names__(dots)
        at = dots.index('state')
        return [] if at.nil?

        value = @args.state
        dots[(at + 1)..-1].each do |piece|
          return [] unless value.respond_to?(:as_hash)

          # Only a real Hash is indexed: an entity's own [] may send the key.
          hash = value.as_hash
          return [] unless Hash === hash

          value = hash[piece.to_sym]
          return [] if value.nil?
        end
        if value.respond_to?(:as_hash) && Hash === value.as_hash
          # An entity's bookkeeping, hidden here as at the top level.
          hidden = FWX.const_defined?(:OpenEntity) ? FWX::OpenEntity::CONSOLE_HIDDEN_KEYS : []
          value.as_hash.keys.reject { |k| hidden.include?(k) }
        else
          value.autocomplete_methods
        end
      end

      # Every word of the text, comments dropped.
      def __autocomplete_text_words__(text)
        words = []
        text.split("\n").each do |line|
          next if line.start_with?('#')

          hash_at = line.index('#')
          line = line[0, hash_at] if hash_at
          cleaned = ''.dup
          line.each_char do |c|
            case c
            when '[', ']', '(', ')', '.', '=' then cleaned << ' '
            when ':' then nil
            else cleaned << c
            end
          end
          words.concat(__autocomplete_blank_pieces__(cleaned))
        end
        words
      end

      # The pieces of a text between runs of blanks and tabs.
      def __autocomplete_blank_pieces__(text)
        pieces = []
        piece = ''.dup
        text.each_char do |c|
          if c == ' ' || c == "\t" || c == "\r"
            pieces << piece unless piece.empty?
            piece = ''.dup
          else
            piece << c
          end
        end
        pieces << piece unless piece.empty?
        pieces
      end

      def __autocomplete_filter__(names, extra = [])
        result = []
        (names || []).each do |name|
          name = name.to_s
          next if name.empty? || name.include?('"') || name.include?(',')
          next if name.start_with?("'") || name.start_with?('#')
          next if name == 'def' || name == 'end'
          next if AUTOCOMPLETE_ENTITY_METHODS.include?(name) || extra.include?(name)
          next if __autocomplete_integer__?(name)

          result << name unless result.include?(name)
        end
        result
      end

      def __autocomplete_integer__?(name)
        digits = name.start_with?('-') || name.start_with?('+') ? name[1..-1] : name
        !digits.empty? && digits.each_char.all? { |c| AUTOCOMPLETE_DIGITS.include?(c) }
      end

      # A file's text through the virtual file system; nil for a path that
      # climbs out with "..", or a file that cannot be read.
      def __autocomplete_read__(file)
        file = file.to_s
        return nil if file.empty? || file.split('/').include?('..')

        read_file(file)
      rescue Exception
        nil
      end
    end

    include Autocomplete
  end
end
