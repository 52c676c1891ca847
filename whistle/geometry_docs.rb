# Documentation of the geometry functions (args.geometry, Geometry).
module FWX
  module GeometryDocs
    def docs_method_sort_order
      %i[docs_class docs_intersect_rect docs_inside_rect docs_distance docs_angle_to docs_find_intersect_rect]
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
        * ~intersect_rect?~
        True when two rectangles overlap; touching edges do not count.
        #+begin_src ruby
          def tick args
            player = { x: 100, y: 100, w: 32, h: 32 }
            coin = { x: 120, y: 110, w: 16, h: 16 }
            args.state.score = 1 if Geometry.intersect_rect?(player, coin)
          end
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
        The first rectangle of a list that overlaps one rectangle, or all of them.
        #+begin_src ruby
          walls = [{ x: 0, y: 0, w: 10, h: 10 }, { x: 50, y: 0, w: 10, h: 10 }]
          player = { x: 5, y: 5, w: 4, h: 4 }
          Geometry.find_intersect_rect(player, walls)       # => the first wall
          Geometry.find_all_intersect_rect(player, walls)   # => [the first wall]
        #+end_src
      DOCS
    end
  end

  module Geometry
    extend Docs
    extend GeometryDocs
  end
end
