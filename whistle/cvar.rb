# The Ruby view of the configuration variables: one FWX::Cvar per cvar in
# $cvars (entered by the engine whenever a cvar is registered), and
# FWX::Cvars, which answers for $cvars itself.
module FWX
  class Cvar
    attr_reader :name, :description, :type

    def initialize(name, description, type)
      @name = name
      @description = description
      @type = type
    end

    # Typed as the cvar is: String, Integer, Float, true or false.
    def value
      $fwx.ffi_misc.cvar_get(@name)
    end

    def value=(val)
      $fwx.ffi_misc.cvar_set(@name, val.to_s)
    end

    def locked
      $fwx.ffi_misc.cvar_islocked(@name)
    end

    def serialize
      { name: @name, value: value, description: @description, type: @type, locked: locked }
    end

    def inspect
      serialize.to_s
    end

    def to_s
      "#{super} #{inspect}"
    end
  end

  # Class-level calls that $cvars answers are forwarded to it; each gets a
  # forwarding method at its first use.
  class Cvars
    def self.method_missing(name, *args, &block)
      return super unless $cvars.respond_to?(name)

      singleton_class.send(:define_method, name) do |*a, &b|
        $cvars.send(name, *a, &b)
      end
      $cvars.send(name, *args, &block)
    end

    def self.respond_to_missing?(name, include_private = false)
      $cvars.respond_to?(name, include_private) || super
    end
  end
end
