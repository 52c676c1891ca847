# The context console commands run in: plain names for args, fwx, state,
# wizards and docs, and the local variables of earlier commands.
module FWX
  class ConsoleEvaluator
    LOCAL_START = 'abcdefghijklmnopqrstuvwxyz_'
    LOCAL_CHARS = LOCAL_START + 'ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789'

    # Only names that read back as a local: nothing else reaches the code.
    def self.__local_name__(name)
      s = name.to_s
      return false if s.empty? || s.start_with?('__') || !LOCAL_START.include?(s[0])

      s.each_char.all? { |c| LOCAL_CHARS.include?(c) }
    end

    class << self
      def locals
        @locals ||= {}
      end

      def args
        $args
      end

      def fwx
        $fwx
      end

      def state
        $state
      end

      def wizards
        $wizards
      end

      def clear
        $fwx.console.clear
      end

      def docs
        Kernel.docs
      end

      def docs_classes
        Kernel.docs_classes
      end

      def docs_search(words = nil, &block)
        Kernel.docs_search(words, &block)
      end

      def search(words = nil, &block)
        docs_search(words, &block)
      end

      def export_docs!
        Kernel.export_docs!
      end

      # The saved locals are assigned first; afterwards, also when the
      # command raises, every local of the evaluation is saved back.
      def evaluate(cmd)
        locals[:args] = $args unless locals.key?(:args)
        locals[:fwx] = $fwx unless locals.key?(:fwx)
        names = locals.keys.select { |k| __local_name__(k) }
        # The prelude shares the command's first line, so that an error in the
        # command names the command's own line whatever the number of locals.
        prelude = names.map { |k| "#{k} = ::FWX::ConsoleEvaluator.locals[:#{k}]; " }.join
        code = "#{prelude}begin; #{cmd}\nensure\n" \
               "  local_variables.each { |__fwx_n__| ::FWX::ConsoleEvaluator.__save_local__(__fwx_n__, eval(__fwx_n__.to_s)) unless __fwx_n__.to_s.start_with?('__') }\n" \
               "end"
        # A nil armed by the game's last read is not the console's.
        NilClassFalseClass.__disarm_all__ if Object.const_defined?(:NilClassFalseClass)
        instance_eval(code)
      end

      def __save_local__(name, value)
        locals[name.to_sym] = value
      end
    end
  end
end
