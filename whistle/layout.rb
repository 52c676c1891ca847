# Cells, gutters and margins over the canvas (args.layout): row and column
# positions become rectangles that line up on every orientation. The grid
# tells it its place after each tick (tick_after) and on every size notice
# (reset, orientation_changed!); the constant Layout forwards to $layout.
# Simulation thread only.
module FWX
  class Layout
    attr :w, :h, :aspect_ratio_w, :aspect_ratio_h, :orientation,
         :gutter_left, :gutter_right, :gutter_top, :gutter_bottom, :cell_size, :gutter

    # rows, cols, cell, gutter, left, right, top, bottom margins
    SETTINGS = {
      landscape: [12, 24, 48, 4, 18, 18, 47, 52],
      portrait: [24, 12, 48, 4, 50, 50, 15, 15]
    }.freeze

    RECT_DEFAULTS = {
      row: nil, col: nil, h: 1, w: 1, dx: 0, dx_ratio: 1, dy: 0, dy_ratio: 1, dh_ratio: 1, dw_ratio: 1,
      merge: nil, rect: :control_rect
    }.freeze

    EMPTY_OPTIONS = {}.freeze

    def initialize(w, h, aspect_ratio_w, aspect_ratio_h, orientation)
      @left = 0
      @bottom = 0
      @origin_name = :bottom_left
      reinitialize(w, h, aspect_ratio_w, aspect_ratio_h, orientation)
    end

    def reinitialize(w, h, aspect_ratio_w, aspect_ratio_h, orientation)
      @w = w
      @h = h
      @aspect_ratio_w = aspect_ratio_w
      @aspect_ratio_h = aspect_ratio_h
      @orientation = orientation
      rows, cols, cell, gutter, left, right, top, bottom = SETTINGS[orientation == :portrait ? :portrait : :landscape]
      @row_count = rows
      @col_count = cols
      @cell_size = cell
      @gutter = gutter
      @gutter_left = left
      @gutter_right = right
      @gutter_top = top
      @gutter_bottom = bottom
      @debug_primitives_cache = nil
      @debug_primitives_allscreen_cache = nil
      __compute_safe_area_offsets__
      nil
    end

    def reset
      reinitialize(@w, @h, @aspect_ratio_w, @aspect_ratio_h, @orientation)
    end

    def orientation_changed!
      reinitialize(Grid.w, Grid.h, Grid.aspect_ratio_w, Grid.aspect_ratio_h, Grid.orientation)
    end

    def tick_after(left, bottom, w, h, aspect_ratio_w, aspect_ratio_h, orientation, origin_name)
      @left = left
      @bottom = bottom
      @w = w
      @h = h
      @aspect_ratio_w = aspect_ratio_w
      @aspect_ratio_h = aspect_ratio_h
      @orientation = orientation
      if origin_name != @origin_name
        @debug_primitives_cache = nil
        @debug_primitives_allscreen_cache = nil
      end
      @origin_name = origin_name
      nil
    end

    # A Hash given alone is read as the options (our interpreter does not
    # take it as keywords); other arguments are ignored.
    def rect(opts = nil, *_ignored, **kw)
      o = if opts.is_a?(Hash)
            kw.empty? ? opts : opts.merge(kw)
          else
            kw
          end
      row = o[:row] || 0
      col = o[:col] || 0
      if col.is_a?(Array)
        width = __span_size__(col, @col_count)
        col = col[0]
      else
        width = o[:w] || 1
      end
      if row.is_a?(Array)
        height = __span_size__(row, @row_count)
        row = row[0]
      else
        height = o[:h] || 1
      end
      row = @row_count - 1 - o[:row_from_bottom] if o[:row_from_bottom]
      col = @col_count - 1 - o[:col_from_right] if o[:col_from_right]
      dx = o[:dx] || 0
      dy = o[:dy] || 0
      if o[:allscreen]
        dx += Grid.allscreen_offset_x
        dy += Grid.allscreen_offset_y
      end
      max_height = o[:max_height]
      height = max_height if max_height && height > max_height
      max_width = o[:max_width]
      width = max_width if max_width && width > max_width
      origin = o[:origin] || :top_left
      case origin
      when :bottom_left
        row = @row_count - row - height
      when :bottom_right
        row = @row_count - row - height
        col = @col_count - col - width
      when :top_right
        col = @col_count - col - width
      end
      layout_h = o[:layout_h] || @h
      g = @gutter
      k = @cell_size
      x = @left + @gutter_left + (g + k) * col + dx
      y = @bottom + layout_h - @gutter_top - (g + k) * (row + height) + 1 + dy
      w = g * (width - 1) + k * width
      h = g * (height - 1) + k * height
      if o[:safe_area] == false
        case origin
        when :bottom_left
          x += @safe_area_bottom_left_dx
          y -= @safe_area_bottom_left_dy
        when :bottom_right
          x += @safe_area_bottom_right_dx
          y -= @safe_area_bottom_right_dy
        when :top_right
          x += @safe_area_top_right_dx
          y += @safe_area_top_right_dy
        else
          x += @safe_area_top_left_dx
          y += @safe_area_top_left_dy
        end
      end
      include_gutter = o[:include_gutter]
      if include_gutter || o[:include_col_gutter]
        x -= g
        w += g * 2
      end
      if include_gutter || o[:include_row_gutter]
        y -= g
        h += g * 2
      end
      w = 0 if w < 0
      h = 0 if h < 0
      center_x = x + w / 2
      center_y = y + h / 2
      result = { x: x, y: y, w: w, h: h, center_x: center_x, center_y: center_y,
                 center: { x: center_x, y: center_y } }
      merge = o[:merge]
      merge ? result.merge(merge) : result
    end

    def rects(items, direction: :row, row: 0, col: 0, w: 1, h: 1, include_row_gutter: false,
              include_col_gutter: false)
      return [] if items.nil? || items.empty?

      running_row = row
      running_col = col
      results = []
      items.each_with_index do |item, i|
        args = if item.is_a?(Hash)
                 item[:rect_args]
               elsif item.respond_to?(:rect_args)
                 item.rect_args
               end
        args ||= EMPTY_OPTIONS
        item_w = args[:w] || w
        item_h = args[:h] || h
        item_row_gutter = args.key?(:include_row_gutter) ? args[:include_row_gutter] : include_row_gutter
        item_col_gutter = args.key?(:include_col_gutter) ? args[:include_col_gutter] : include_col_gutter
        if direction == :col
          if running_row + item_h > @row_count && i > 0
            running_row = row
            running_col += item_w
          end
        elsif running_col + item_w > @col_count && i > 0
          running_col = col
          running_row += item_h
        end
        placed = { row: running_row, col: running_col, w: item_w, h: item_h,
                   include_row_gutter: item_row_gutter, include_col_gutter: item_col_gutter }
        results << rect(placed).merge!(item: item, layout: placed)
        if direction == :col
          running_row += item_h
        else
          running_col += item_w
        end
      end
      results
    end

    def rect_group(opts)
      items = opts[:group] || []
      row = opts[:row] || 0
      row = row_max_index - opts[:row_from_bottom] if opts[:row_from_bottom]
      col = opts[:col] || 0
      col = col_max_index - opts[:col_from_right] if opts[:col_from_right]
      drow = opts[:drow] || 0
      dcol = opts[:dcol] || 0
      w = opts[:w] || 0
      h = opts[:h] || 0
      merge = opts[:merge]
      col = calc_col_offset(opts[:col_offset]) if opts[:col_offset]
      row = calc_row_offset(opts[:row_offset]) if opts[:row_offset]
      items.map do |item|
        own = item.is_a?(Hash) ? item[:layout] : nil
        own = item.layout if own.nil? && !item.is_a?(Hash) && item.respond_to?(:layout)
        cell = rect((own || EMPTY_OPTIONS).merge(row: row, col: col, merge: merge, w: w, h: h))
        placed = cell.merge(item)
        if item.is_a?(Hash) && item.primitive_marker == :label
          case item[:alignment_enum]
          when 1
            placed[:x] += cell[:w] / 2
          when 2
            placed[:x] += cell[:w]
          end
        end
        row += drow
        col += dcol
        placed
      end
    end

    def calc_col_offset(offset)
      count, width = __offset_count_and_size__(offset, :w)
      (@col_count - count * width) / 2.0
    end

    def calc_row_offset(offset)
      count, height = __offset_count_and_size__(offset, :h)
      (@row_count - count * height) / 2.0
    end

    # Changes the given Hash, as callers expect.
    def point(opts = {})
      opts[:w] = 1
      opts[:h] = 1
      opts[:row] = 0 unless opts[:row]
      opts[:col] = 0 unless opts[:col]
      r = rect(opts)
      r[:x] += r[:w] * opts[:col_anchor] if opts[:col_anchor]
      r[:y] += r[:h] * opts[:row_anchor] if opts[:row_anchor]
      r
    end

    def rect_center(reference, target)
      { x: target.x - (reference.w - target.w) / 2, y: target.y - (reference.h - target.h) / 2,
        w: reference.w, h: reference.h }
    end

    def row(n)
      rect(row: n, col: 0, w: 0, h: 0)[:y]
    end

    def row_from_bottom(n)
      row(row_max_index - n)
    end

    def col(n)
      rect(row: 0, col: n, w: 0, h: 0)[:x]
    end

    def col_from_right(n)
      col(col_max_index - n)
    end

    # Replace the field readers: a size in cells.
    def w(n)
      rect(row: 0, col: 0, w: n, h: 1)[:w]
    end

    def h(n)
      rect(row: 0, col: 0, w: 1, h: n)[:h]
    end

    def row_count
      @row_count
    end

    def col_count
      @col_count
    end

    def row_max_index
      @row_count - 1
    end

    def col_max_index
      @col_count - 1
    end

    def gutter_height
      @gutter
    end

    def gutter_width
      @gutter
    end

    def outer_gutter
      @gutter_left
    end

    def cell_height
      @cell_size
    end

    def cell_width
      @cell_size
    end

    # Made once per layout; a reinitialize keeps them.
    def logical_rect
      @logical_rect ||= { x: 0, y: 0, w: @w, h: @h }
    end

    def safe_rect
      @safe_rect ||= { x: 0, y: 0, w: @w, h: @h }
    end

    def control_rect
      @control_rect ||= { x: @gutter_left, y: @gutter_bottom, w: @w - @gutter_left - @gutter_right,
                          h: @h - @gutter_top - @gutter_bottom }
    end

    def rect_defaults
      RECT_DEFAULTS.dup
    end

    def font_size_cell
      cell_height / 1.33333
    end

    def font_size_xl
      font_size_cell
    end

    def font_size_lg
      font_size_cell * 0.8
    end

    def font_size_med
      font_size_cell * 0.7
    end

    def font_size_sm
      font_size_cell * 0.6
    end

    def font_size_xs
      font_size_cell * 0.5
    end

    def font_size
      font_size_cell * 0.7
    end

    def font_relative_size_enum(size_enum)
      size_enum = 1 if size_enum <= 0
      (font_size_med / 22) * size_enum
    end

    def font_px_to_pt(px)
      (px / 1.33333).floor
    end

    # Six 3s here, five in the other conversions.
    def font_pt_to_px(pt)
      pt * 1.333333
    end

    def landscape?
      Grid.landscape?
    end

    def portrait?
      Grid.portrait?
    end

    def debug_primitives(invert_colors: false, allscreen: false)
      color = invert_colors ? 255 : 0
      if color != @debug_primitives_color
        @debug_primitives_cache = nil
        @debug_primitives_allscreen_cache = nil
        @debug_primitives_color = color
      end
      if allscreen
        @debug_primitives_allscreen_cache ||= begin
          ox = Grid.allscreen_offset_x || 0
          oy = Grid.allscreen_offset_y || 0
          __debug_primitives_build__(color).map { |p| p.merge(x: p[:x] + ox, y: p[:y] + oy) }
        end
      else
        @debug_primitives_cache ||= __debug_primitives_build__(color)
      end
    end

    def serialize
      { w: @w, h: @h, aspect_ratio_w: @aspect_ratio_w, aspect_ratio_h: @aspect_ratio_h, orientation: @orientation,
        gutter_left: @gutter_left, gutter_right: @gutter_right, gutter_top: @gutter_top,
        gutter_bottom: @gutter_bottom, cell_size: @cell_size, gutter: @gutter }
    end

    def inspect
      serialize.to_s
    end

    def to_s
      serialize.to_s
    end

    # Any call the layout (or its class) answers becomes a forward of the
    # constant Layout at its first use.
    class << self
      include FWX::ForwardsToGlobal

      def __forward_object__
        $layout
      end
    end

    private

    # The cells a [from, to] span covers; a to of 0 or less counts back from
    # the last cell.
    def __span_size__(span, count)
      from = span[0]
      to = span[1]
      to = to - 1 + count if to <= 0
      to - from + 1
    end

    def __offset_count_and_size__(offset, size_key)
      if offset.is_a?(Hash)
        count = offset[:count] || offset[:length] || 0
        size = offset[size_key] || 1
      else
        count = if offset.respond_to?(:count)
                  offset.count
                elsif offset.respond_to?(:length)
                  offset.length
                else
                  0
                end
        size = offset.respond_to?(size_key) ? offset.send(size_key) : 1
      end
      [count || 0, size || 1]
    end

    def __compute_safe_area_offsets__
      full_width = rect(row: 0, col: 0, w: @col_count, h: 1)
      full_height = rect(row: 0, col: 0, w: 1, h: @row_count)
      left_dx = -@gutter_left + @gutter
      right_dx = (@w - full_width[:w]).idiv(2) - @gutter
      top_dy = @gutter_top - 1
      bottom_dy = (@h - full_height[:h]).idiv(2) - @gutter
      @safe_area_top_left_dx = left_dx
      @safe_area_bottom_left_dx = left_dx
      @safe_area_top_right_dx = right_dx
      @safe_area_bottom_right_dx = right_dx
      @safe_area_top_left_dy = top_dy
      @safe_area_top_right_dy = top_dy
      @safe_area_bottom_left_dy = bottom_dy
      @safe_area_bottom_right_dy = bottom_dy
    end

    def __debug_primitives_build__(color)
      list = []
      g = @gutter
      @col_count.times do |c|
        @row_count.times do |r|
          cell = rect(row: r, col: c)
          base = "row_#{r}_col_#{c}"
          cell_docs = "label for cell at row #{r}, col #{c}"
          list << cell.merge(id: "#{base}_border", primitive_marker: :border, row: r, col: c,
                             r: color, g: color, b: color, docs: "border for cell at row #{r}, col #{c}")
          label = { x: cell[:center_x], y: cell[:center_y], size_px: 12, anchor_x: 0.5,
                    primitive_marker: :label, row: r, col: c, r: color, g: color, b: color, docs: cell_docs }
          list << cell.merge(label).merge!(id: "#{base}_oridinal_label", text: "#{r},#{c}", anchor_y: 1.0)
          list << cell.merge(label).merge!(id: "#{base}_px_label", text: "#{cell[:x]},#{cell[:y]}", anchor_y: 0.0)
        end
      end
      left = @left
      bottom = @bottom
      mid_x = left + @w / 2
      mid_y = bottom + @h / 2
      solid = { primitive_marker: :solid, anchor_x: 0.5, anchor_y: 0.5 }
      light = { r: 200, g: 200, b: 200 }
      mid = { r: 128, g: 128, b: 128 }
      list << solid.merge(light).merge!(id: :crosshair_diagonal_top_left_to_bottom_right, x: mid_x, y: mid_y,
                                        w: g, h: @h * 2, angle: 45)
      list << solid.merge(light).merge!(id: :crosshair_diagonal_bottom_left_to_top_right, x: mid_x, y: mid_y,
                                        w: @w * 2, h: g, angle: 45)
      list << solid.merge(mid).merge!(id: :crosshair_left, x: left, y: mid_y, w: g, h: @h)
      list << solid.merge(mid).merge!(id: :crosshair_right, x: left + @w, y: mid_y, w: g, h: @h)
      list << solid.merge(mid).merge!(id: :crosshair_bottom, x: mid_x, y: bottom, w: @w, h: g)
      allscreen_w = Grid.allscreen_w || @w
      list << solid.merge(mid).merge!(id: :crosshair_top, x: mid_x, y: bottom + @h, w: allscreen_w, h: g)
      safe = rect(row: 0, col: 0, w: @col_count, h: @row_count, include_gutter: true)
      safe_mid_x = safe[:x] + safe[:w] / 2
      safe_mid_y = safe[:y] + safe[:h] / 2
      [[:one_quarter_horizontal, @row_count.idiv(4) - 1, light],
       [:two_quarter_horizontal, @row_count.idiv(2) - 1, mid],
       [:three_quarter_horizontal, @row_count.idiv(4) * 3 - 1, light]].each do |id, r, shade|
        y = rect(row: r, col: 0)[:y] - g / 2
        list << solid.merge(shade).merge!(id: id, x: safe_mid_x, y: y, w: safe[:w], h: g)
      end
      [[:one_quarter_vertical, 1, light], [:two_quarter_vertical, 2, mid],
       [:three_quarter_vertical, 3, light]].each do |id, n, shade|
        x = rect(row: 0, col: @col_count.idiv(4) * n)[:x] - g / 2
        list << solid.merge(shade).merge!(id: id, x: x, y: safe_mid_y, w: g, h: safe[:h])
      end
      list << safe.merge(id: :single_cell_border, primitive_marker: :border, r: color, g: color, b: color)
      one = rect(row: 0, col: 0)
      two = rect(row: 0, col: 0, w: 2, h: 2)
      scale = (Grid.texture_scale_enum || 100) / 100
      top_text = ["scaling: [#{scale.to_sf}]",
                  "safe area: [#{safe[:x]},#{safe[:y]},#{safe[:w]},#{safe[:h]}]",
                  "cell: [#{one[:w]},#{one[:h]}]",
                  "cell 2X: [#{two[:w]},#{two[:h]}]"].join(' ')
      bar = { x: safe_mid_x, w: @w - g, h: 24, anchor_x: 0.5, anchor_y: 0.5 }
      text = { x: safe_mid_x, size_px: 18, anchor_x: 0.5, anchor_y: 0.5, r: 255, g: 255, b: 255,
               primitive_marker: :label }
      # In the top and bottom margins, clear of the cells.
      top_y = @bottom + @h - 14
      bottom_y = @bottom + 14
      list << bar.merge(id: :single_cell_bg, y: top_y, r: 0, g: 0, b: 0, primitive_marker: :solid)
      list << text.merge(id: :single_cell_label, y: top_y, text: top_text)
      list << bar.merge(id: :single_cell_bg_bottom, y: bottom_y, r: 0, g: 0, b: 0, primitive_marker: :solid)
      list << text.merge(id: :single_cell_label_bottom, y: bottom_y,
                         text: 'To invert colors use Layout.debug_primitives(invert_colors: true)')
      list
    end
  end
end
