# Documentation of the geometry functions (args.geometry, Geometry).
module FWX
  module GeometryDocs
    def docs_method_sort_order
      %i[docs_class docs_intersect_rect docs_collisions docs_find_intersect_rect docs_quad_tree docs_inside_rect
         docs_distance docs_angle_to docs_lines docs_circles docs_rect_helpers docs_vectors]
    end

    def docs_class
      <<~'DOCS'
        * FWX::Geometry
        Functions on rectangles (anything with x, y, w, h), points and lines, reached as
        ~args.geometry~ or ~Geometry~; Hashes answer them as methods too.
        #+begin_src ruby
          a = { x: 0, y: 0, w: 10, h: 10 }
          b = { x: 5, y: 5, w: 10, h: 10 }
          Geometry.intersect_rect?(a, b)   # => true
          a.intersect_rect?(b)             # the same
        #+end_src
      DOCS
    end

    def docs_intersect_rect
      <<~'DOCS'
        * Collision: ~intersect_rect?~
        True when two rectangles (anything with x, y, w, h: Hashes, entities, your own objects) overlap.
        ** Parameters
        - the two rectangles;
        - a tolerance (default 0.1), taken off each side: the rectangles must overlap by more than
          twice it (0.2 by default) on both axes.
        ** Surprise: touching is not a collision
        With the default tolerance, rectangles that only touch (one ends at x 10, the other starts at
        x 10) do not intersect; pass 0 to count touching, a negative tolerance to count near misses.
        Anchors are not read. A rectangle without numeric x, y, w, h raises ArgumentError
        "* ERROR: ~Geometry::intersect_rect?~ I was given arguments that look invalid." naming both.
        #+begin_src ruby
          def tick args
            player = { x: 100, y: 100, w: 32, h: 32 }
            coin = { x: 120, y: 110, w: 16, h: 16 }
            args.state.score = 1 if Geometry.intersect_rect?(player, coin)
            player.intersect_rect?(coin)   # the same, asked of the Hash
          end

          a = { x: 0, y: 0, w: 10, h: 10 }
          b = { x: 10, y: 0, w: 10, h: 10 }
          Geometry.intersect_rect?(a, b)      # => false (they only touch)
          Geometry.intersect_rect?(a, b, 0)   # => true
        #+end_src
      DOCS
    end

    def docs_collisions
      <<~'DOCS'
        * Many collisions: ~find_collisions~ and ~each_intersect_rect~
        - ~Geometry.find_collisions(rects)~ answers a Hash from each rectangle to the first other one
          in the list that overlaps it (both directions appear).
        - ~Geometry.each_intersect_rect(rects_one, rects_two) { |a, b| ... }~ yields every overlapping
          pair, one from each list; ~using:~ works as for ~find_intersect_rect~.
        - ~Array#any_intersect_rect?(rect)~ asks a list whether anything overlaps one rectangle.
        #+begin_src ruby
          bullets = [{ x: 10, y: 10, w: 4, h: 4, id: :b1 }]
          enemies = [{ x: 12, y: 12, w: 20, h: 20, id: :e1 }, { x: 500, y: 10, w: 20, h: 20, id: :e2 }]
          hits = []
          Geometry.each_intersect_rect(bullets, enemies) { |bullet, enemy| hits << [bullet.id, enemy.id] }
          hits   # => [[:b1, :e1]]
          Geometry.find_collisions(bullets + enemies).length   # => 2
        #+end_src
      DOCS
    end

    def docs_quad_tree
      <<~'DOCS'
        * Quad trees: ~create_quad_tree~ and ~find_all_intersect_rect_quad_tree~
        Many rectangles that do not move (walls, tiles) are found quicker through a quad tree: build it
        once, then ask it every tick.
        - ~Geometry.create_quad_tree(rects)~ (also ~quad_tree_create~, ~quadtree_create~) answers the tree:
          a Hash ~{ bounding_box:, rects:, top_left:, top_right:, bottom_left:, bottom_right: }~;
        - ~Geometry.find_intersect_rect_quad_tree(rect, tree)~: the first stored rectangle that overlaps
          ~rect~, or nil;
        - ~Geometry.find_all_intersect_rect_quad_tree(rect, tree)~: all of them (a new Array).
        Both take the tolerance as a third parameter (default 0.1, as ~intersect_rect?~). The tree holds
        the rectangles themselves: rebuild it when they move. Its halves are not rounded (Integer
        ~/~ gives a Float in this engine).
        #+begin_src ruby
          def tick args
            args.state.walls ||= (0...100).map { |i| { x: (i % 10) * 64, y: (i / 10).floor * 64, w: 60, h: 60 } }
            args.state.wall_tree ||= Geometry.create_quad_tree(args.state.walls)
            player = { x: 70, y: 70, w: 20, h: 20 }
            hits = Geometry.find_all_intersect_rect_quad_tree(player, args.state.wall_tree)
            args.outputs.labels << { x: 10, y: 700, text: "touching #{hits.length} walls" }
          end
        #+end_src
      DOCS
    end

    def docs_lines
      <<~'DOCS'
        * Lines: ~line_intersect~, ~ray_test~, ~point_on_line?~ and more
        Lines are anything with x, y, x2, y2.
        - ~line_intersect(a, b)~: the point where the two lines (taken as endless) cross, nil when parallel;
        - ~ray_test(point, line)~: ~:left~, ~:right~ or ~:on~, the side of the line the point is on;
        - ~point_on_line?(point, line, tolerance = 0.1)~;
        - ~line_length~, ~line_angle~ (degrees), ~line_slope~, ~line_center_point~, ~line_to_rect~,
          ~rect_to_line~, ~shift_line(line, dx, dy)~.
        #+begin_src ruby
          a = { x: 0, y: 0, x2: 10, y2: 10 }
          b = { x: 0, y: 10, x2: 10, y2: 0 }
          Geometry.line_intersect(a, b)                               # => { x: 5.0, y: 5.0 }
          Geometry.ray_test({ x: 5, y: 10 }, { x: 0, y: 0, x2: 10, y2: 0 })   # => :left
          Geometry.line_length({ x: 0, y: 0, x2: 3, y2: 4 })              # => 5.0
        #+end_src
      DOCS
    end

    def docs_circles
      <<~'DOCS'
        * Circles: ~intersect_circle?~, ~point_inside_circle?~
        Circles are ~{ x:, y:, radius: }~ (the centre and the radius).
        #+begin_src ruby
          Geometry.intersect_circle?({ x: 0, y: 0, radius: 5 }, { x: 8, y: 0, radius: 5 })   # => true
          Geometry.point_inside_circle?({ x: 1, y: 1 }, { x: 0, y: 0 }, 2)                  # => true
        #+end_src
      DOCS
    end

    def docs_rect_helpers
      <<~'DOCS'
        * Rectangles: ~scale_rect~, ~center_inside_rect~, ~anchor_rect~, ~rect_center_point~
        Each answers a new rectangle and leaves the given one as it is.
        - ~scale_rect(rect, percentage, anchor_x = 0, anchor_y = 0)~: grown or shrunk about the anchor
          (0.5, 0.5 keeps the centre);
        - ~center_inside_rect(rect, outer)~: moved to the middle of ~outer~;
        - ~anchor_rect(anchor_x, anchor_y)~ (asked of a rectangle): moved so the anchor point is at x, y;
        - ~rect_center_point(rect)~: ~{ x:, y: }~.
        #+begin_src ruby
          box = { x: 0, y: 0, w: 10, h: 10 }
          Geometry.scale_rect(box, 2, 0.5, 0.5)   # => { x: -5.0, y: -5.0, w: 20, h: 20 }
          Geometry.center_inside_rect(box, { x: 0, y: 0, w: 100, h: 100 })   # => { x: 45.0, y: 45.0, ... }
          { x: 100, y: 100, w: 10, h: 10 }.anchor_rect(0.5, 0.5)   # => { x: 95.0, y: 95.0, ... }
        #+end_src
      DOCS
    end

    def docs_vectors
      <<~'DOCS'
        * Angles and vectors: ~angle_vector~, ~rotate_point~, ~vec2_normalize~ ...
        Angles are in degrees, 0 to the right, counter-clockwise.
        - ~angle_vector(degrees)~: the unit vector ~{ x:, y: }~ of an angle;
        - ~rotate_point(point, degrees, around)~ (around the origin when no point ~around~ is given);
        - ~angle_delta(a, b)~, ~angle_turn_direction(angle, target)~, ~angle_within_range?~;
        - ~vec2_add~, ~vec2_subtract~, ~vec2_scale~, ~vec2_dot_product~, ~vec2_magnitude~,
          ~vec2_normalize~, ~vec2_normal~.
        Results are Floats: ~rotate_point({ x: 10, y: 0 }, 90)~ gives an x of about 6e-16, not 0.
        #+begin_src ruby
          def tick args
            args.state.angle ||= 0
            args.state.angle += 1
            step = Geometry.angle_vector(args.state.angle)
            args.outputs.solids << { x: 640 + step.x * 100, y: 360 + step.y * 100, w: 8, h: 8 }
          end

          Geometry.vec2_normalize({ x: 3, y: 4 })   # => { x: 0.6, y: 0.8 }
        #+end_src
      DOCS
    end

    def docs_inside_rect
      <<~'DOCS'
        * ~inside_rect?~
        True when the first rectangle lies wholly inside the second.
        #+begin_src ruby
          Geometry.inside_rect?({ x: 10, y: 10, w: 5, h: 5 }, { x: 0, y: 0, w: 100, h: 100 })   # => true
        #+end_src
      DOCS
    end

    def docs_distance
      <<~'DOCS'
        * ~distance~
        The distance between two points.
        #+begin_src ruby
          Geometry.distance({ x: 0, y: 0 }, { x: 3, y: 4 })   # => 5.0
        #+end_src
      DOCS
    end

    def docs_angle_to
      <<~'DOCS'
        * ~angle_to~
        The angle in degrees from one point to another, 0 to the right and counter-clockwise.
        #+begin_src ruby
          Geometry.angle_to({ x: 0, y: 0 }, { x: 0, y: 10 })   # => 90.0
        #+end_src
      DOCS
    end

    def docs_find_intersect_rect
      <<~'DOCS'
        * ~find_intersect_rect~ and ~find_all_intersect_rect~
        The first rectangle of a list that overlaps one rectangle (or nil), or all of them (a new
        Array). A tolerance (default 0.1) may follow the list. ~using:~ names a method (or gives a
        lambda) that turns each object into its rectangle; it is applied to the first rectangle too, so
        give both the same shape. The answers are always your own objects, never what ~using~ made.
        ~find_all_intersect_rect~ leaves out the very object it was given.
        An element that is not a rectangle raises "* ERROR: ~Geometry::find_intersect_rect~ I was given
        arguments that look invalid." with its index.
        #+begin_src ruby
          walls = [{ x: 0, y: 0, w: 10, h: 10 }, { x: 50, y: 0, w: 10, h: 10 }]
          player = { x: 5, y: 5, w: 4, h: 4 }
          Geometry.find_intersect_rect(player, walls)       # => the first wall
          Geometry.find_all_intersect_rect(player, walls)   # => [the first wall]
          hero = { name: :hero, box: { x: 5, y: 5, w: 4, h: 4 } }
          doors = [{ name: :front, box: { x: 0, y: 0, w: 10, h: 10 } }]
          Geometry.find_intersect_rect(hero, doors, using: :box)[:name]   # => :front
        #+end_src
      DOCS
    end
  end

  module Geometry
    extend Docs
    extend GeometryDocs
  end
end
