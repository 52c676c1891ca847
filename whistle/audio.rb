# args.audio: the sounds playing, by key. Each value is a source Hash
# (input:, gain:, pitch:, x:, y:, playtime:, looping:, paused: ...) that the
# native pass after every tick, and `sync!`, reconcile with the sources
# playing: it writes `cptr`, `length`, `playlength` and `playtime` back.
module FWX
  class AudioHash < Hash
    # The master volume, 0.0 to 1.0. A web build in production is silent
    # while its page lacks the keyboard focus.
    def volume
      @volume ||= ($fwx && $fwx.platform == 'iOS') ? 0.4 : 1.0
      return 0.0 if __silent_without_focus__?

      @volume
    end

    def volume=(value)
      unless value.is_a?(Numeric)
        raise ArgumentError, "* ERROR: ~args.audio.volume~ must be a number from 0.0 to 1.0, not #{value.inspect}."
      end

      @volume = value.clamp(0.0, 1.0)
    end

    # Reconciles the entries with the sources playing now, not at the end of
    # the tick.
    def sync!
      FWX.update_simulation_audio_state
    end

    private

    def __silent_without_focus__?
      rt = $fwx
      return false unless rt && rt.production && rt.platform == 'Emscripten'
      return false unless rt.__tick_count__ > 0

      !rt.args.inputs.keyboard.has_focus
    end
  end
end
