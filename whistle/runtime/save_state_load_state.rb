# Saving args.state to game_state.txt and loading it back, the help texts
# for a state that boot left unusable, and the runtime's own serialize.
module FWX
  class Runtime
    # Saving args.state to game_state.txt (and a time-stamped copy) as the
    # text of a Ruby Hash literal, and loading it back.
    module SaveStateLoadState
      SERIALIZATION_TOO_LARGE_HELP = "* IMPORTANT: The serialized state is longer than 20000 characters.\n" \
                                     'Saving and loading that much state every time is slow; keep only what ' \
                                     "you need to restore the game\nin ~args.state~, and rebuild the rest " \
                                     'when the state is loaded.'

      # The text saved, or false (logged) when it could not be saved: the
      # last good game_state.txt is then left as it was. What is written has
      # been loaded back first, so a save that answers its text loads.
      def save_state
        state = @args.state
        text = __checked_state_text__('game_state.txt', state, true)
        return false unless text
        # The time-stamped copy first: game_state.txt is replaced only once
        # the copy of the same text is on disk.
        return false unless __write_state__("game_state_#{Time.now.to_i}.txt", text)
        return false unless __write_state__('game_state.txt', text)

        __note_state_length__(text)
        text
      end

      # Without a saved file, or with one the engine refuses, the current
      # state stays as it is.
      def load_state
        state = deserialize_state('game_state.txt')
        return nil if state.nil?

        refusal = __not_a_state__(state)
        if refusal
          log_error("* ERROR: The saved state in =game_state.txt= was not loaded: #{refusal}. The state was kept.")
          return nil
        end
        @args.state = state
      end

      def serialize_state(file_or_state, state = nil)
        if file_or_state.is_a?(String)
          file = file_or_state
        else
          file = nil
          state = file_or_state
        end
        if file
          # A save that could not be loaded back, or could not be written,
          # must not replace the last good one, nor claim to be saved.
          text = __checked_state_text__(file, state)
          return false unless text && __write_state__(file, text)
        else
          text = __state_text__(state)
        end
        __note_state_length__(text)
        text
      end

      def deserialize_state(file_or_serialization, _ = nil)
        data = file_or_serialization
        begin
          text = file_or_serialization
          if text.is_a?(String) && (text[0] == '{' || text[0] == '[')
            data = text
          else
            data = read_file(text)
            if data.nil?
              name = text.to_s.strip
              data = text unless name.end_with?('.txt') || name.end_with?('.dat') || name.end_with?('.rb')
            end
          end
          return nil if data.nil?

          value = __eval_literal_data__(data)
          tick_count = value.is_a?(Hash) ? value[:tick_count] : nil
          refusal = __bad_tick_count__(tick_count)
          if refusal
            log_error("* ERROR: The saved state in =#{__state_source__(file_or_serialization)}= was not loaded: " \
                      "#{refusal}. The state was kept.")
            return nil
          end
          result = OpenEntity.parse_serialization_data(value)
          Kernel.tick_count = tick_count if tick_count
          result
        rescue Exception => e
          raise e.class, __eval_failure_text__(data, e)
        end
      end

      def parse_serialization_data(value)
        Entity.parse_serialization_data(value)
      end

      # The help logged when boot leaves args.state nil or false.
      def __nil_state_migration_message__
        STATE_NIL_HELP
      end

      # The help logged when boot leaves args.state neither a Hash nor an entity.
      def __invalid_state_type_message__
        STATE_OTHER_HELP
      end

      private

      # Beyond this a tick count would overflow before long (Integers are
      # 64-bit); no game runs that long. -1 is the tick before the first.
      MAX_SAVED_TICK_COUNT = 2**53

      # Why a saved tick_count would be refused by a load, or nil.
      def __bad_tick_count__(value)
        return nil if !value || (value.is_a?(Integer) && value >= -1 && value <= MAX_SAVED_TICK_COUNT)

        "its ~tick_count~ #{Entity.__excerpt__(value.inspect, 80)} (#{value.class}) is not a whole number of " \
          "ticks from -1 to #{MAX_SAVED_TICK_COUNT}"
      end

      # Why a loaded value cannot become args.state, or nil: a number, a
      # String or an Array at the top would take its place, and the game's
      # next args.state.score would stop it.
      def __not_a_state__(value)
        return nil if value.is_a?(FWX::OpenEntity) || value.is_a?(FWX::StrictEntity) || value.is_a?(Hash)

        "it holds #{Entity.__excerpt__(value.inspect, 80)} (#{value.class}), not a state"
      end

      def __state_source__(file_or_serialization)
        text = file_or_serialization.to_s
        text[0] == '{' || text[0] == '[' ? 'the given text' : text
      end

      # The text of a state, with the links between properties that share
      # one object refreshed in every entity it holds: the links saved are
      # the sharing that holds now, not at some earlier to_s.
      def __state_text__(state)
        state.__delete_thrash_count__! if state.respond_to?(:__delete_thrash_count__!)
        __refresh_entity_links__(state)
        state.is_a?(FWX::OpenEntity) ? state.as_hash.to_s : state.to_s
      end

      # Walked with a stack of its own: a state may nest deeper than the
      # VM's calls can.
      def __refresh_entity_links__(state)
        __each_container__(state) do |value|
          value.update_entity_keys_by_ref if value.is_a?(FWX::OpenEntity) || value.is_a?(FWX::StrictEntity)
        end
        nil
      end

      # How many containers deep the state goes (itself 1), a container met
      # again counted once.
      def __state_depth__(state)
        deepest = 0
        __each_container__(state) { |_, depth| deepest = depth if depth > deepest }
        deepest
      end

      # Yields every Array, Hash and entity inside `state` (itself first)
      # once, with its depth, walked with a stack of its own.
      def __each_container__(state)
        seen = {}
        stack = [[state, 1]]
        until stack.empty?
          value, depth = stack.pop
          next unless __container__?(value)
          next if seen[value.object_id]

          seen[value.object_id] = true
          yield value, depth
          __container_values__(value).each { |v| stack << [v, depth + 1] if __container__?(v) }
        end
        nil
      end

      def __container_values__(value)
        if value.is_a?(FWX::OpenEntity)
          value.as_hash.values
        elsif value.is_a?(FWX::StrictEntity)
          value.to_hash.values
        elsif value.is_a?(Hash)
          value.values
        else
          value
        end
      end

      # A container that holds itself, further down or at once.
      def __holds_itself__?(value)
        __each_container__(value) do |c, _|
          return true if __container_values__(c).any? { |v| v.equal?(value) }
        end
        false
      end

      def __container__?(value)
        value.is_a?(Array) || value.is_a?(Hash) || value.is_a?(FWX::OpenEntity) || value.is_a?(FWX::StrictEntity)
      end

      def __note_state_length__(text)
        return if text.length <= 20_000

        $serialize_state_serialization_too_large = true
        log_important(__serialization_too_large_help__)
      end

      def __write_state__(file, text)
        return false unless write_file(file, text)

        log_info("State with length of #{text.length} saved to file #{file}.")
        true
      end

      # The state's text, once it has been loaded back exactly as
      # load_state (as_state) or deserialize_state would load it, by every
      # rule they apply; else nil, with a log line naming the cause, and
      # nothing written. The id counter is left as it was: the entities
      # loaded here are thrown away.
      def __checked_state_text__(file, state, as_state = false)
        text = begin
          __state_text__(state)
        rescue SystemStackError
          return __refuse_save__(file, "it is nested #{__state_depth__(state)} levels deep (Arrays, Hashes and " \
                                       'entities inside each other), too deep to be written. Keep it flatter.')
        end
        refusal = begin
          __load_back__(text, as_state)
        rescue Exception => e
          return __refuse_save__(file, *__unloadable_cause__(state, e))
        end
        return __refuse_save__(file, "#{refusal}.") if refusal

        text
      end

      # Why the text would be refused by the load, or nil.
      def __load_back__(text, as_state)
        last_id = Entity.__last_id__
        value = __eval_literal_data__(text)
        refusal = __bad_tick_count__(value.is_a?(Hash) ? value[:tick_count] : nil)
        return refusal if refusal

        loaded = Entity.__quietly__ { OpenEntity.parse_serialization_data(value) }
        as_state ? __not_a_state__(loaded) : nil
      ensure
        Entity.__last_id__ = last_id
      end

      def __refuse_save__(file, cause, advice = nil)
        log_error("* ERROR: The state was not saved to =#{file}=: #{cause} The last save was kept." \
                  "#{advice ? "\n#{advice}" : ''}")
        nil
      end

      # Objects (written as "#<...>") and ranges are the usual cause, named
      # by the key path of the value; else the loader's own reason.
      def __unloadable_cause__(state, error)
        root = state.equal?(@args.state) ? 'args.state' : 'state'
        path, value = begin
          __unreadable_state_value__(state, root, [])
        rescue SystemStackError
          [nil, nil]
        end
        reason = Entity.__excerpt__(error.message.to_s, 600)
        return ["its text can't be loaded back: #{reason}."] unless path && path != root

        advice = if !__literal_class__?(value)
                   'Saved state is read as Ruby literals only: objects (written as ~#<...>~) and ranges ' \
                     "can't be read.\nKeep such values out of ~args.state~, or store what they hold as " \
                     'numbers, Strings, Symbols, Arrays and Hashes.'
                 elsif __holds_itself__?(value)
                   'It holds itself, which a save cannot write.'
                 else
                   "The reader says: #{reason}."
                 end
        ["the value at ~#{path}~ (#{value.class}) can't be loaded back.", advice]
      end

      def __literal_class__?(value)
        value.nil? || value == true || value == false || value.is_a?(Integer) || value.is_a?(Float) ||
          value.is_a?(String) || value.is_a?(Symbol) || __container__?(value)
      end

      # The reason first, then a short piece of the text near where it
      # failed (the line and column the reader names, else its start): the
      # whole text of a big save would bury the reason.
      def __eval_failure_text__(data, error)
        text = data.to_s
        reason = error.message.to_s
        place = __failure_place__(reason)
        near = place ? ' near where it failed' : ''
        "Failed to eval: #{Entity.__excerpt__(reason, 4000)}.\nSerialization data may be corrupt. " \
          "The data (#{text.length} characters)#{near}: #{__failure_neighbourhood__(text, place)}"
      end

      # [line, column] of the first "line L:C:" in a reader's message.
      def __failure_place__(reason)
        at = reason.index('line ')
        return nil unless at

        line, rest = __leading_number__(reason[(at + 5)..-1])
        return nil unless line && rest.start_with?(':')

        column, rest = __leading_number__(rest[1..-1])
        column && rest.start_with?(':') ? [line, column] : nil
      end

      def __leading_number__(text)
        n = 0
        n += 1 while n < text.length && text.getbyte(n) >= 48 && text.getbyte(n) <= 57
        n.zero? ? [nil, text] : [text[0, n].to_i, text[n..-1]]
      end

      FAILURE_EXCERPT = 240

      def __failure_neighbourhood__(text, place)
        offset = 0
        if place
          line, column = place
          (line - 1).times do
            found = text.index("\n", offset)
            break unless found

            offset = found + 1
          end
          offset += column - 1 if column > 0
          offset = text.length if offset > text.length
        end
        half = FAILURE_EXCERPT.idiv(2)
        from = offset > half ? offset - half : 0
        piece = text[from, FAILURE_EXCERPT].to_s
        before = from > 0 ? '...' : ''
        after = from + piece.length < text.length ? '...' : ''
        "#{before}#{piece}#{after}"
      end

      # The key path and the value of the first part of `value` (whose text
      # does not read back) that is itself the cause: the deepest key or
      # value on the way whose text does not read back. `chain` holds the
      # containers above, so a container holding itself is named, not
      # walked again.
      def __unreadable_state_value__(value, path, chain)
        chain.push(value)
        __state_parts__(value, path) do |part_path, part|
          next if __literal_reads_back__?(part)
          return [part_path, part] if chain.any? { |c| c.equal?(part) }

          return __unreadable_state_value__(part, part_path, chain)
        end
        [path, value]
      ensure
        chain.pop
      end

      # Yields the path and the object of each key and value inside an
      # entity, a Hash or an Array (keys that are Symbols of an entity as
      # attributes, other keys as an index in square brackets).
      def __state_parts__(value, path)
        if value.is_a?(Array)
          value.each_with_index { |v, i| yield "#{path}[#{i}]", v }
          return
        end
        pairs = if value.is_a?(FWX::OpenEntity)
                  value.as_hash
                elsif value.is_a?(FWX::StrictEntity)
                  value.to_hash
                elsif value.is_a?(Hash)
                  value
                end
        return unless pairs

        entity = !value.is_a?(Hash)
        pairs.each do |k, v|
          key_path = "#{path}[#{k.inspect}]"
          yield key_path, k
          yield(entity && k.is_a?(Symbol) ? "#{path}.#{k}" : key_path, v)
        end
      end

      def __literal_reads_back__?(value)
        __literal_text_reads_back__(value.inspect)
        true
      rescue Exception
        false
      end

      # Raises unless `text` reads back as one value: "#<...>" alone would
      # read as a comment, that is as nothing.
      def __literal_text_reads_back__(text)
        values = __eval_literal_data__("[#{text}\n]")
        raise "#{text[0, 60]} reads back as nothing" unless values.is_a?(Array) && values.length == 1
      end

      def __eval_literal_data__(data)
        FWX::Codegen.eval_hash(data)
      end

      def __serialization_too_large_help__
        if FWX.const_defined?(:Help) && FWX::Help.respond_to?(:serialization_too_large)
          FWX::Help.serialization_too_large
        else
          SERIALIZATION_TOO_LARGE_HELP
        end
      end
    end

    include SaveStateLoadState

    def serialize
      { argv: argv, platform: platform, required_files: required_files, reload_list_history: reload_list_history }
    end
  end
end
