# The quad tree of FWX::Geometry made of plain Hashes: a node is
# {bounding_box: {x:, y:, w:, h:}, rects: [...]} and, once a rect has been
# inserted through it, top_left, top_right, bottom_left and bottom_right
# child nodes of the same shape. The natives find_intersect_rect_quad_tree
# and find_all_intersect_rect_quad_tree walk it. Simulation thread only.
module FWX
  module Geometry
    # A rect of no size fits a child at every level: this bound is what
    # stops its descent, and it stays in the node reached.
    QUADTREE_MAX_DEPTH = 32

    class << self
      # The box that holds every rect, each taken at its anchored position
      # (as inside_rect? takes it), so that every rect fits the root.
      def quadtree_bounding_box(rects)
        return { x: 0, y: 0, w: 0, h: 0 } if !rects || rects.empty?

        first = rects[0]
        left = first.x - __anchor_x__(first) * (first.w || 0)
        bottom = first.y - __anchor_y__(first) * (first.h || 0)
        right = left + (first.w || 0)
        top = bottom + (first.h || 0)
        rects.each do |r|
          w = r.w || 0
          h = r.h || 0
          x = r.x - __anchor_x__(r) * w
          y = r.y - __anchor_y__(r) * h
          left = x if x < left
          bottom = y if y < bottom
          right = x + w if x + w > right
          top = y + h if y + h > top
        end
        { x: left, y: bottom, w: right - left, h: top - bottom }
      end

      def quadtree_create(rects)
        node = { bounding_box: quadtree_bounding_box(rects), rects: [] }
        (rects || []).each { |r| quadtree_insert_rect(node, r) }
        node
      end

      # nil when rect is outside the node; else the node that now holds it.
      # The children tile their parent exactly: `/` of two Integers gives a
      # Float here, so halves of an odd size are not rounded.
      def quadtree_insert_rect(node, rect)
        return nil unless inside_rect?(rect, node[:bounding_box], 0.0)

        level = 1
        while level < QUADTREE_MAX_DEPTH
          box = node[:bounding_box]
          bx = box.x
          by = box.y
          hw = box.w / 2
          hh = box.h / 2
          node[:top_left] ||= { bounding_box: { x: bx, y: by + hh, w: hw, h: hh }, rects: [] }
          node[:top_right] ||= { bounding_box: { x: bx + hw, y: by + hh, w: hw, h: hh }, rects: [] }
          node[:bottom_left] ||= { bounding_box: { x: bx, y: by, w: hw, h: hh }, rects: [] }
          node[:bottom_right] ||= { bounding_box: { x: bx + hw, y: by, w: hw, h: hh }, rects: [] }
          child = if inside_rect?(rect, node[:top_left][:bounding_box], 0.0)
                    node[:top_left]
                  elsif inside_rect?(rect, node[:top_right][:bounding_box], 0.0)
                    node[:top_right]
                  elsif inside_rect?(rect, node[:bottom_left][:bounding_box], 0.0)
                    node[:bottom_left]
                  elsif inside_rect?(rect, node[:bottom_right][:bounding_box], 0.0)
                    node[:bottom_right]
                  end
          break unless child

          node = child
          level += 1
        end
        node[:rects] << rect
        node
      end

      alias quad_tree_create quadtree_create
      alias create_quad_tree quadtree_create
      alias create_quadtree quadtree_create
      alias quad_tree_bounding_box quadtree_bounding_box
      alias quad_tree_insert_rect quadtree_insert_rect
    end
  end
end
