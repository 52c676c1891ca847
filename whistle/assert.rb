# What a game's tests assert with: each assertion notes that one was made
# (a test without any is inconclusive) and a failing one raises a
# RuntimeError whose text ends with the caller's message on its own line.
module FWX
  class Assert
    attr_reader :assertion_performed

    def ok!
      @assertion_performed = true
      nil
    end

    def true!(value, message = nil)
      @assertion_performed = true
      raise "#{value} was not truthy.\n#{message}" unless value

      nil
    end

    def false!(value, message = nil)
      @assertion_performed = true
      raise "#{value} was not falsey.\n#{message}" if value

      nil
    end

    def equal!(actual, expected, message = nil)
      @assertion_performed = true
      unless actual == expected
        raise "actual:\n#{__actual_text__(actual)}\n\ndid not equal\n\nexpected:\n#{expected}\n#{message}"
      end

      nil
    end

    def not_equal!(actual, expected, message = nil)
      @assertion_performed = true
      if actual == expected
        raise "actual:\n#{__actual_text__(actual)}\n\nequaled\n\nexpected:\n#{expected}\n#{message}"
      end

      nil
    end

    def nil!(value, message = nil)
      @assertion_performed = true
      raise "#{value} was supposed to be nil, but wasn't.\n#{message}" unless value.nil?

      nil
    end

    private

    # nil prints as nothing; the marker keeps it from reading as "".
    def __actual_text__(actual)
      text = "#{actual}"
      text += ' (nil) ' if actual.nil?
      text.strip
    end
  end
end
