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

      def save_state
        state = @args.state
        serialize_state("game_state_#{Time.now.to_i}.txt", state)
        serialize_state('game_state.txt', state)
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
        state.__delete_thrash_count__! if state.respond_to?(:__delete_thrash_count__!)
        text = state.is_a?(FWX::OpenEntity) ? state.as_hash.to_s : state.to_s
        if file
          write_file(file, text)
          log_info("State with length of #{text.length} saved to file #{file}.")
          __warn_unless_state_reads_back__(file, text)
        end
        if text.length > 20_000
          $serialize_state_serialization_too_large = true
          log_important(__serialization_too_large_help__)
        end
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

      # Hash#to_s writes objects as "#<...>" and ranges, infinities and NaN as
      # text the literal reader refuses: such a save is written all the same,
      # but would only fail at load time, so it is read back now and the
      # reader's complaint logged.
      def __warn_unless_state_reads_back__(file, text)
        __eval_literal_data__(text)
        true
      rescue Exception => e
        log_warn("* WARNING: The state saved to =#{file}= can't be loaded back.\n" \
                 'Saved state is read as Ruby literals only: objects (written as ~#<...>~), ranges, ' \
                 "~Infinity~ and ~NaN~ can't be read.\nKeep such values out of ~args.state~, or store " \
                 "what they hold as numbers, Strings, Symbols, Arrays and Hashes.\n** ERROR:\n#{e.message}")
        false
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
