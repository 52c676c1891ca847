# Accessibility on the runtime: whether args.outputs.a11y is processed.
module FWX
  class Runtime
    # On while the emulation runs or the platform's screen reader asked for
    # it at creation.
    def a11y_enabled?
      emulation = @a11y_emulation
      return true if emulation && __answers__(emulation, :enabled?) && emulation.enabled?

      @a11y_enabled ? true : false
    end
  end
end
