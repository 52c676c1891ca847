# The game's logical canvas: its size, origin and edges (args.grid).
module FWX
  class Grid
    # The renderer's y axis points down.
    SCREEN_Y_DIRECTION = -1.0

    attr_reader :runtime
    attr_accessor :orientation_changed, :ffi_draw, :origin_name, :render_origin_x, :render_origin_y

    # TODO: the edges, centre and rect of each origin with the transforms
    # that input reads them through, pixel values, allscreen, the window
    # scales, letterbox, hd and the deprecated names, with the grid issue.
    # Until then an origin moves only what the renderer draws.
    def initialize(runtime)
      @runtime = runtime
      @ffi_draw = runtime.ffi_draw
      @orientation_changed = false
      # The renderer starts bottom-left on its own.
      __set_origin_bottom_left__
    end

    def w
      @runtime.logical_width
    end

    def h
      @runtime.logical_height
    end

    def origin_bottom_left!(force: false)
      __set_origin_bottom_left__ if !origin_bottom_left? || force
      @ffi_draw.set_grid(@render_origin_x, @render_origin_y, SCREEN_Y_DIRECTION)
      nil
    end

    def origin_center!(force: false)
      return nil if origin_center? && !force

      __set_origin_center__
      @ffi_draw.set_grid(@render_origin_x, @render_origin_y, SCREEN_Y_DIRECTION)
      nil
    end

    def origin_bottom_left?
      @origin_name == :bottom_left
    end

    def origin_center?
      @origin_name == :center
    end

    # The class-level Grid reads and moves the game's own grid.
    class << self
      def origin_name
        $grid.origin_name
      end

      def origin_bottom_left?
        $grid.origin_bottom_left?
      end

      def origin_center?
        $grid.origin_center?
      end

      def origin_bottom_left!(force: false)
        $grid.origin_bottom_left!(force: force)
      end

      def origin_center!(force: false)
        $grid.origin_center!(force: force)
      end
    end

    private

    def __set_origin_bottom_left__
      @origin_name = :bottom_left
      @render_origin_x = 0.0
      @render_origin_y = h
    end

    def __set_origin_center__
      @origin_name = :center
      @render_origin_x = w / 2
      @render_origin_y = h / 2
    end
  end
end
