# Refusals of wrong-typed arguments at the call that gives them: a value the
# runtime would only fail on later (every tick, far from the game's line)
# raises a TypeError or ArgumentError naming the method and the argument.
module FWX
  module ArgumentChecks
    def self.__refuse__(method, name, value, wanted)
      raise TypeError, "#{method}: #{name} must be #{wanted}, not #{value.inspect} (#{value.class})."
    end

    def self.numeric!(method, name, value)
      __refuse__(method, name, value, 'a Numeric') unless value.is_a?(Numeric)
      value
    end

    def self.numeric_or_nil!(method, name, value)
      __refuse__(method, name, value, 'a Numeric or nil') unless value.nil? || value.is_a?(Numeric)
      value
    end

    def self.path!(method, name, value)
      __refuse__(method, name, value, 'a String') unless value.is_a?(String) || value.is_a?(Symbol)
      value
    end
  end
end
