# Documentation of the engine's Array additions.
module ArrayDocs
  def docs_method_sort_order
    %i[docs_class docs_map_2d docs_include_any docs_reject_nil docs_any_intersect_rect]
  end

  def docs_class
    <<~'DOCS'
      * Array
      Arrays have a few additions of the engine's for games: two-dimensional maps, checks over several
      values and collision tests against lists of rectangles.
      #+begin_src ruby
        [1, nil, 2].reject_nil          # => [1, 2]
        [1, 2, 3].include_any?(3, 4)    # => true
      #+end_src
    DOCS
  end

  def docs_map_2d
    <<~'DOCS'
      * ~map_2d~
      Calls the block with the row index, the column index and the element for every element of an
      Array of rows, and answers the results in one flat Array.
      #+begin_src ruby
        [[1, 2], [3, 4]].map_2d { |row, col, v| v * 10 }   # => [10, 20, 30, 40]
      #+end_src
    DOCS
  end

  def docs_include_any
    <<~'DOCS'
      * ~include_any?~
      True when the Array holds any of the values.
      #+begin_src ruby
        [:up, :down].include_any?(:left, :down)   # => true
      #+end_src
    DOCS
  end

  def docs_reject_nil
    <<~'DOCS'
      * ~reject_nil~
      The Array without its nil elements (false stays).
      #+begin_src ruby
        [1, nil, false, 2].reject_nil   # => [1, false, 2]
      #+end_src
    DOCS
  end

  def docs_any_intersect_rect
    <<~'DOCS'
      * ~any_intersect_rect?~
      True when any rectangle of the Array overlaps the one given.
      #+begin_src ruby
        walls = [{ x: 0, y: 0, w: 10, h: 10 }]
        walls.any_intersect_rect?({ x: 5, y: 5, w: 2, h: 2 })   # => true
      #+end_src
    DOCS
  end
end

class Array
  extend Docs
  extend ArrayDocs
end
