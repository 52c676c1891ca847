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
      # last good game_state.txt is then left as it was.
      def save_state
        state = @args.state
        text = __state_text__(state)
        # The message names the save the game loads; the time-stamped copy
        # is written only when that one can be.
        return false unless __state_reads_back__('game_state.txt', state, text)
        return false unless __write_state__("game_state_#{Time.now.to_i}.txt", text)
        return false unless __write_state__('game_state.txt', text)

        __note_state_length__(text)
        text
      end

      # Without a saved file the current state stays as it is.
      def load_state
        state = deserialize_state('game_state.txt')
        return nil if state.nil?

        @args.state = state
      end

      def serialize_state(file_or_state, state = nil)
        if file_or_state.is_a?(String)
          file = file_or_state
        else
          file = nil
          state = file_or_state
        end
        text = __state_text__(state)
        if file
          # A save that could not be loaded back, or could not be written,
          # must not replace the last good one, nor claim to be saved.
          return false unless __state_reads_back__(file, state, text) && __write_state__(file, text)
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
          result = OpenEntity.parse_serialization_data(value)
          tick_count = value.is_a?(Hash) ? value[:tick_count] : nil
          Kernel.tick_count = tick_count if tick_count
          result
        rescue Exception => e
          raise e.class, "Failed to eval: #{data}. #{e}.\nSerialization data may be corrupt."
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

      def __state_text__(state)
        state.__delete_thrash_count__! if state.respond_to?(:__delete_thrash_count__!)
        state.is_a?(FWX::OpenEntity) ? state.as_hash.to_s : state.to_s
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

      # Hash#to_s writes objects as "#<...>" and ranges as text the literal
      # reader refuses (the special Floats it reads back): such a state is
      # read back before it is written, and when that fails nothing is
      # written and the key path and class of the value that failed are
      # logged (the literal reader's own words name its internals).
      def __state_reads_back__(file, state, text)
        __literal_text_reads_back__(text)
        true
      rescue Exception
        root = state.equal?(@args.state) ? 'args.state' : 'state'
        path, value = __unreadable_state_value__(state, root, [])
        log_error("* ERROR: The state was not saved to =#{file}=: the value at ~#{path}~ " \
                  "(#{value.class}) can't be loaded back. The last save was kept.\n" \
                  'Saved state is read as Ruby literals only: objects (written as ~#<...>~) and ranges ' \
                  "can't be read.\nKeep such values out of ~args.state~, or store what they hold as " \
                  'numbers, Strings, Symbols, Arrays and Hashes.')
        false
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
