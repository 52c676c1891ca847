# Documentation of args.layout.
module FWX
  module LayoutDocs
    def docs_method_sort_order
      %i[docs_class docs_rect docs_debug_primitives]
    end

    def docs_class
      <<~'DOCS'
        * FWX::Layout
        ~args.layout~ divides the screen into a grid of 24 columns and 12 rows (12 by 24 in portrait)
        inside a safe area, so a user interface keeps its shape on every screen.
        #+begin_src ruby
          def tick args
            args.outputs.solids << args.layout.rect(row: 0, col: 0, w: 4, h: 1)
          end
        #+end_src
      DOCS
    end

    def docs_rect
      <<~'DOCS'
        * ~rect~
        The rectangle of cells from ~row~ and ~col~ (row 0 at the top), ~w~ columns wide and ~h~ rows
        high, with ~x~, ~y~, ~w~, ~h~ and its centre.
        #+begin_src ruby
          def tick args
            button = args.layout.rect(row: 10, col: 10, w: 4, h: 1)
            args.outputs.borders << button
            args.outputs.labels << { x: button.center.x, y: button.center.y, text: "Play",
                                     anchor_x: 0.5, anchor_y: 0.5 }
          end
        #+end_src
      DOCS
    end

    def docs_debug_primitives
      <<~'DOCS'
        * ~debug_primitives~
        The grid's cells, labelled with their row and column, to see where things go.
        #+begin_src ruby
          def tick args
            args.outputs.debug << args.layout.debug_primitives
          end
        #+end_src
      DOCS
    end
  end

  class Layout
    extend Docs
    extend LayoutDocs
  end
end
