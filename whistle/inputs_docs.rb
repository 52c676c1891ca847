# Documentation of args.inputs.
module FWX
  module InputsDocs
    def docs_method_sort_order
      %i[docs_class docs_keyboard docs_mouse docs_controllers docs_directional_vector]
    end

    def docs_class
      <<~'DOCS'
        * FWX::Inputs
        ~args.inputs~ holds this tick's input: ~keyboard~, ~mouse~, ~controller_one~ to
        ~controller_four~ and ~touch~. Each key has a state for the tick it went down
        (~key_down~), every tick it is held (~key_held~) and the tick it went up (~key_up~).
        #+begin_src ruby
          def tick args
            args.state.jumps ||= 0
            args.state.jumps += 1 if args.inputs.keyboard.key_down.space
          end
        #+end_src
      DOCS
    end

    def docs_keyboard
      <<~'DOCS'
        * ~args.inputs.keyboard~
        Keys by name: letters, ~space~, ~enter~, ~escape~, arrows, ~shift~, ~control~ ... ~left~ and
        ~right~ also answer for A and D.
        #+begin_src ruby
          def tick args
            args.state.x ||= 640
            args.state.x -= 5 if args.inputs.keyboard.left
            args.state.x += 5 if args.inputs.keyboard.right
            args.outputs.solids << { x: args.state.x, y: 100, w: 20, h: 20 }
          end
        #+end_src
      DOCS
    end

    def docs_mouse
      <<~'DOCS'
        * ~args.inputs.mouse~
        The pointer's ~x~ and ~y~ on the canvas, ~click~ (the point of a click in this tick, else nil),
        the buttons and the wheel.
        #+begin_src ruby
          def tick args
            button = { x: 100, y: 100, w: 200, h: 60 }
            if args.inputs.mouse.click && args.inputs.mouse.intersect_rect?(button)
              args.state.clicked = true
            end
            args.outputs.borders << button
          end
        #+end_src
      DOCS
    end

    def docs_controllers
      <<~'DOCS'
        * ~args.inputs.controller_one~
        Up to four game controllers: buttons by name (~a~, ~b~, ~x~, ~y~, ~start~ ...), the
        directional pad and the analog sticks.
        #+begin_src ruby
          def tick args
            c = args.inputs.controller_one
            args.state.firing = c.key_held.a
            args.state.aim = [c.left_analog_x_perc, c.left_analog_y_perc]
          end
        #+end_src
      DOCS
    end

    def docs_directional_vector
      <<~'DOCS'
        * ~args.inputs.directional_vector~
        The direction of the arrow keys, WASD or the first controller as a Hash with ~x~ and ~y~
        (nil when nothing is pressed); diagonals have length 1.
        #+begin_src ruby
          def tick args
            args.state.player ||= { x: 640, y: 360, w: 20, h: 20 }
            if (v = args.inputs.directional_vector)
              args.state.player.x += v.x * 4
              args.state.player.y += v.y * 4
            end
            args.outputs.solids << args.state.player
          end
        #+end_src
      DOCS
    end
  end

  class Inputs
    extend Docs
    extend InputsDocs
  end
end
