# Documentation of args.inputs.
module FWX
  module InputsDocs
    def docs_method_sort_order
      %i[docs_class docs_keyboard docs_key_down_held_up docs_text_input docs_mouse docs_touch docs_controllers
         docs_controller_config docs_directional_vector]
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

    def docs_key_down_held_up
      <<~'DOCS'
        * ~key_down~, ~key_held~ and ~key_up~
        - ~args.inputs.keyboard.key_down.space~: truthy only in the tick the key went down;
        - ~key_held.space~: truthy in the ticks after that, while it stays down;
        - ~key_up.space~: truthy in the tick it was let go;
        - ~keyboard.space~: down or held.
        ~keyboard.ctrl_s~ (also ~shift_~, ~alt_~, ~meta_~) is true in the tick S goes down while Control
        is held. ~key_down.truthy_keys~ lists the keys that went down this tick.
        ** What goes wrong
        A key name that does not exist (~keyboard.spacebar~) raises a RuntimeError that lists every
        name and ends "There is no key on the keyboard called :spacebar. Did you mean ...?".
        ** Moving with one number
        ~args.inputs.left_right~ is -1, 0 or 1 from the arrows, WASD or controller one (and
        ~up_down~ likewise, 1 for up).
        #+begin_src ruby
          def tick args
            args.state.x ||= 640
            args.state.x += args.inputs.left_right * 5
            args.state.jumps ||= 0
            args.state.jumps += 1 if args.inputs.keyboard.key_down.space
            args.fwx.save_state if args.inputs.keyboard.ctrl_s
          end
        #+end_src
      DOCS
    end

    def docs_text_input
      <<~'DOCS'
        * Typed text: ~args.inputs.text~
        The characters typed in this tick, as an Array of Strings, with the keyboard's layout and
        shift applied (empty when nothing was typed). Use it for names and chat; use the keys for
        controls.
        ** Deleting a whole character
        Typed text is UTF-8 and a String counts bytes, so ~name[0..-2]~ on Backspace would cut é (two
        bytes) in half and leave ~"caf\xC3"~, which then gets saved. In UTF-8 the bytes 0x80 to 0xBF
        continue a character and every other byte begins one: step back over the continuing bytes to
        the first byte of the last character and cut there, so ~"café"~ becomes ~"caf"~ and a broken
        ~"caf\xC3"~ too (~FWX::ReadMe.docs_surprises_strings~).
        #+begin_src ruby
          def drop_last_character(text)
            cut = text.length - 1
            cut -= 1 while cut > 0 && (text.getbyte(cut) & 0xC0) == 0x80
            cut < 0 ? text : text[0, cut]
          end

          def tick args
            args.state.name ||= ""
            args.state.name += args.inputs.text.join
            args.state.name = drop_last_character(args.state.name) if args.inputs.keyboard.key_down.backspace
            args.outputs.labels << { x: 10, y: 700, text: "Name: #{args.state.name}" }
          end
        #+end_src
      DOCS
    end

    def docs_touch
      <<~'DOCS'
        * Touch: ~args.inputs.finger_one~ and ~args.inputs.touch~
        On a touch screen ~finger_one~ and ~finger_two~ are the first two touches (~{ x:, y: }~ on the
        canvas) or nil, and ~args.inputs.touch~ a Hash of every touch by its id. A touch also moves the
        mouse and clicks it, so a game made for the mouse works on a touch screen too.
        #+begin_src ruby
          def tick args
            if (finger = args.inputs.finger_one)
              args.outputs.solids << { x: finger.x - 10, y: finger.y - 10, w: 20, h: 20 }
            end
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
        The triggers are buttons too, ~l2~ and ~r2~ (beside the shoulder buttons ~l1~ and ~r1~): a
        trigger counts as pressed once it is pulled past an axis value of 20,000 (of 32,767) and is
        up again the tick after it comes back. There is no analog value of a trigger; the sticks
        have theirs (~left_analog_x_raw~, ~left_analog_x_perc~ ...).
        #+begin_src ruby
          def tick args
            c = args.inputs.controller_one
            args.state.firing = c.key_held.a || c.key_held.r2
            args.state.aim = [c.left_analog_x_perc, c.left_analog_y_perc]
          end
        #+end_src
      DOCS
    end

    def docs_controller_config
      <<~'DOCS'
        * The controller configuration screen (~controller_config~)
        A joystick that SDL knows no game-controller mapping for is not a player's controller yet.
        When one connects, the engine shows its controller configuration screen: a picture of a
        game pad on which the player presses each of 25 controls in turn (Escape ignores the
        controller, Backspace goes back one button, Space skips one), then tries the result and
        saves it with Space. While the screen shows it takes over the tick: the game's own ~tick~
        does not run until the screen is done. The mapping is appended to
        ~user_controller_mappings.txt~ in the game's base folder and read again at the next start,
        and the joystick becomes the next free player's controller.
        To keep the screen from ever showing, call ~$fwx.disable_controller_config~ at the top of
        =app/main.rb= (~$fwx.enable_controller_config~ turns it back on); with
        ~--set controller.config_ui -1~ unknown joysticks are ignored, with ~1~ every joystick is
        configured.
        #+begin_src ruby
          $fwx.disable_controller_config

          def tick args
            a = args.inputs.controller_one.key_held.a
            args.outputs.labels << { x: 640, y: 360, text: "A: #{a ? 'held' : 'up'}" }
          end
        #+end_src
        Headless runs (~SDL_VIDEODRIVER=dummy~): the window never has the focus there, and SDL drops
        controller input of a window without focus unless ~SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1~
        is set in the environment.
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

    def docs_mouse_buttons_and_wheel
      <<~'DOCS'
        * Mouse buttons and the wheel
        - ~mouse.click~ (also ~mouse.down~): where the left button went down in this tick (a point
          with ~x~, ~y~ and ~created_at~), else nil; ~mouse.up~: where it was let go in this tick;
          ~mouse.held~: truthy in the ticks after the click while it stays down.
        - ~mouse.left~, ~mouse.middle~, ~mouse.right~: truthy while that button is down;
          ~mouse.key_down.right~, ~key_held.right~ and ~key_up.right~ as for keys.
        - ~mouse.button_left~, ~button_middle~, ~button_right~, ~button_x1~, ~button_x2~: true while the
          button is down as the last mouse event reported it, else false.
        - ~mouse.wheel~: nil unless the wheel turned in this tick; then a Hash whose ~:x~ and ~:y~ add up
          this tick's turns (~:y~ above 0 is away from you), with ~:inverted~ true where the system
          flips the direction.
        #+begin_src ruby
          def tick args
            mouse = args.inputs.mouse
            args.state.zoom ||= 1.0
            args.state.zoom += mouse.wheel[:y] * 0.1 if mouse.wheel
            args.state.dragging = mouse.button_left
            args.state.drop = { x: mouse.up.x, y: mouse.up.y } if mouse.up
            args.state.menu_open = true if mouse.key_down.right
          end
        #+end_src
      DOCS
    end

    def docs_digit_keys
      <<~'DOCS'
        * Digit and symbol key names
        The number keys are named in words: ~:zero~, ~:one~, ~:two~ ... ~:nine~, so
        ~args.inputs.keyboard.key_down.one~ is the 1 key; the keypad's are ~:kp_zero~ ... ~:kp_nine~.
        With Shift held, a digit key also reports its shifted character's name (on a US layout
        Shift+1 is ~:one~ and ~:exclamation_point~, Shift+2 ~:two~ and ~:at~, then ~:hash~,
        ~:dollar~, ~:percent~, ~:caret~, ~:ampersand~, ~:asterisk~, ~:open_round_brace~,
        ~:close_round_brace~), and ~:shift~.
        Other names: ~:hyphen~, ~:equal~, ~:plus~, ~:comma~, ~:period~, ~:forward_slash~,
        ~:back_slash~, ~:semicolon~, ~:single_quotation_mark~, ~:backtick~, ~:open_square_brace~,
        ~:close_square_brace~. A name that does not exist (~keyboard.digit_1~) raises an error that
        lists every name.
        #+begin_src ruby
          def tick args
            args.state.weapon ||= 1
            args.state.weapon = 1 if args.inputs.keyboard.key_down.one
            args.state.weapon = 2 if args.inputs.keyboard.key_down.two
            args.state.weapon = 3 if args.inputs.keyboard.key_down.kp_three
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
