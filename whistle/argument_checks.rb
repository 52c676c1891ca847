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

    # What a one-off sound plays: a path, or samples as an Array
    # [channels, rate, samples] (the audio pass checks what the Array holds).
    def self.sound_input!(method, name, value)
      return value if value.is_a?(String) || value.is_a?(Symbol)
      return value if value.is_a?(Array) && __samples__?(value)

      __refuse__(method, name, value, 'a String or an Array [channels, rate, samples]')
    end

    # [channels, rate, samples]: 1 or 2 channels, a rate above 0, and an
    # Array of numbers or an object that answers call.
    def self.__samples__?(value)
      channels, rate, samples = value
      value.length == 3 && (channels == 1 || channels == 2) && rate.is_a?(Integer) && rate > 0 &&
        (samples.is_a?(Array) || samples.respond_to?(:call))
    end

    def self.path!(method, name, value)
      __refuse__(method, name, value, 'a String') unless value.is_a?(String) || value.is_a?(Symbol)
      value
    end
  end
end
