# The game's logical canvas: its size, origin and edges (args.grid).
module FWX
  class Grid
    attr_reader :runtime
    attr_accessor :orientation_changed

    # TODO: origins, edges, pixel values, allscreen and the window scales,
    # with the grid issue.
    def initialize(runtime)
      @runtime = runtime
      @orientation_changed = false
    end

    def w
      @runtime.logical_width
    end

    def h
      @runtime.logical_height
    end
  end
end
