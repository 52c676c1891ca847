# What the game reads of its players' input: keyboard, mouse, controllers,
# touches and the platform's locale, in args.inputs.
module FWX
  class Inputs
    attr_accessor :touch_enabled, :locale_raw, :locale
    # Touches by finger id, each an object with `first_tick_down`.
    attr_reader :touch

    # TODO: keyboard, mouse, controllers, text input and the rest of the
    # inputs, with the input bridge.
    def initialize
      @touch = {}
    end
  end
end
