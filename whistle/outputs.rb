# The outputs collections that the game fills each tick.
module FWX
  # TODO: the collections (solids, sprites, labels ...) of args.outputs.
  class TopLevelOutputs
    attr_reader :args

    def initialize(args: nil)
      @args = args
    end

    def render_targets
      @render_targets ||= RenderTargets.new
    end

    alias rts render_targets

    # TODO: emptying the collections, once they exist.
    def reset
    end
  end

  # The data of each render target asked for this tick, by name.
  class RenderTargets
    include Enumerable

    attr_reader :__data__

    def initialize
      @__data__ = {}
    end

    def [](name)
      @__data__[name.to_s]
    end

    def queued?(name)
      !@__data__[name.to_s].nil?
    end

    def ready?(name)
      data = @__data__[name.to_s]
      data ? (data[:ready] || false) : false
    end

    def each(&block)
      @__data__.each(&block)
    end
  end

  # Pixels the game writes itself, uploaded as a texture every tick.
  class PixelArray
    attr_accessor :width, :height, :pixels

    alias w width
    alias h height
    alias w= width=
    alias h= height=

    def initialize
      @width = 0
      @height = 0
      @pixels = []
    end
  end
end
