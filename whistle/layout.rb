# Cells, gutters and margins over the canvas (args.layout).
module FWX
  class Layout
    attr_reader :w, :h, :cell_count_w, :cell_count_h, :orientation

    # TODO: rects of rows and columns, with the layout issue.
    def initialize(w, h, cell_count_w, cell_count_h, orientation)
      @w = w
      @h = h
      @cell_count_w = cell_count_w
      @cell_count_h = cell_count_h
      @orientation = orientation
    end
  end
end
