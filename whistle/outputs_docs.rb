# Documentation of args.outputs.
module FWX
  module OutputsDocs
    def docs_method_sort_order
      %i[docs_class docs_solids docs_sprites docs_missing_sprite docs_labels docs_lines docs_primitives
         docs_render_targets docs_background_color docs_screenshots]
    end

    def docs_class
      <<~'DOCS'
        * FWX::Outputs
        ~args.outputs~ holds what is drawn this frame, in collections drawn in this order: solids,
        sprites, primitives, labels, lines, borders, debug. Push Hashes into them with ~<<~; they are
        emptied after every frame.
        #+begin_src ruby
          def tick args
            args.outputs.solids << { x: 0, y: 0, w: 100, h: 100 }
            args.outputs.labels << { x: 10, y: 710, text: "drawn over the solid" }
          end
        #+end_src
      DOCS
    end

    def docs_solids
      <<~'DOCS'
        * ~args.outputs.solids~
        Filled rectangles: x, y, w, h and the colour r, g, b, a (0 to 255, black by default).
        #+begin_src ruby
          args.outputs.solids << { x: 100, y: 100, w: 200, h: 50, r: 255, g: 0, b: 0, a: 128 }
        #+end_src
      DOCS
    end

    def docs_sprites
      <<~'DOCS'
        * ~args.outputs.sprites~
        Images from a PNG path (or a render target's name), with angle, colour tint and flips.
        ** A sprite's keys
        - ~x~, ~y~, ~w~, ~h~: where it is drawn (the bottom left corner and the size);
        - ~path~: the image; ~"pixel"~ or no path is one white pixel;
        - ~anchor_x~, ~anchor_y~: the point of the sprite at x, y, as a fraction of w and h (0, 0 by
          default; 0.5, 0.5 puts its centre there);
        - ~angle~: degrees, counter-clockwise, around ~angle_anchor_x~ and ~angle_anchor_y~ (fractions
          of w and h from the bottom left, 0.5 and 0.5 by default: the centre);
        - ~r~, ~g~, ~b~, ~a~: a tint and the opacity (0 to 255, 255 by default);
        - ~source_x~, ~source_y~, ~source_w~, ~source_h~: the part of the image to draw, in the
          image's pixels, measured from its bottom left corner (the whole image by default);
        - ~tile_x~, ~tile_y~, ~tile_w~, ~tile_h~: the same, measured from its top left corner, as a
          sprite sheet is laid out; they are used instead of the source keys when given;
        - ~flip_horizontally~, ~flip_vertically~: true to mirror the image;
        - ~blendmode_enum~: 0 none, 1 alpha blending (the default), 2 additive, 3 modulate, 4
          multiply.
        A part that reaches past the image's edge stretches and logs a warning once per image.
        #+begin_src ruby
          args.outputs.sprites << { x: 640, y: 360, w: 64, h: 64, path: "sprites/player.png",
                                    angle: 30, anchor_x: 0.5, anchor_y: 0.5 }
          # the second 32x32 frame of the top row of a sprite sheet, facing left, glowing
          args.outputs.sprites << { x: 100, y: 100, w: 64, h: 64, path: "sprites/sheet.png",
                                    tile_x: 32, tile_y: 0, tile_w: 32, tile_h: 32,
                                    flip_horizontally: true, blendmode_enum: 2 }
          # the bottom left 16x16 of an image, turned about its bottom left corner
          args.outputs.sprites << { x: 300, y: 100, w: 32, h: 32, path: "sprites/sheet.png",
                                    source_x: 0, source_y: 0, source_w: 16, source_h: 16,
                                    angle: 45, angle_anchor_x: 0, angle_anchor_y: 0 }
        #+end_src
      DOCS
    end

    def docs_missing_sprite
      <<~'DOCS'
        * Surprise: a missing sprite is a checker board
        A sprite whose ~path~ names no image that can be loaded is drawn with the engine's checker
        texture (black and white squares in a red frame) at the sprite's rectangle, and nothing is
        logged. The engine tries the file again every time it is drawn, so saving the image makes it
        appear without a restart. ~path: "pixel"~ (or no path) is a white pixel stretched to the
        rectangle, tinted with r, g, b. After you change an image that was already loaded, call
        ~$fwx.reset_sprite~ with its path to read it again.
        #+begin_src ruby
          def tick args
            args.outputs.sprites << { x: 100, y: 100, w: 64, h: 64, path: "sprites/not_drawn_yet.png" }
            args.outputs.sprites << { x: 200, y: 100, w: 64, h: 64, path: "pixel", r: 0, g: 128, b: 255 }
          end
        #+end_src
      DOCS
    end

    def docs_labels
      <<~'DOCS'
        * ~args.outputs.labels~
        Text at x, y (the top left of the text by default); ~alignment_enum~ 1 centres it, 2 aligns it
        right; ~size_px~ or ~size_enum~ choose the size; ~font:~ the path of a TTF file in the game.
        ** Surprise: one line, and the engine's font when yours is missing
        A label draws one line: a newline (~"\n"~) in its text is dropped (~"a\nb"~ draws "ab"), so put each
        line in a label of its own. A ~font:~ that cannot be loaded (a missing file, a file that is not
        a font, a font collection ~.ttc~) draws the text in the engine's own font; the log names the path
        once, with the reason. A character the font has no glyph for draws nothing and takes no room (the
        engine's font, DejaVu Sans, has no Chinese or Japanese): such text needs a font that has those
        characters, and the log names the ones a font lacks, once per font.
        #+begin_src ruby
          args.outputs.labels << { x: 640, y: 700, text: "Score: 10", size_px: 30, alignment_enum: 1 }
          "Line one\nLine two".split("\n").each_with_index do |line, i|
            args.outputs.labels << { x: 10, y: 600 - i * 30, text: line, font: "fonts/game.ttf" }
          end
        #+end_src
      DOCS
    end

    def docs_lines
      <<~'DOCS'
        * ~args.outputs.lines~ and ~args.outputs.borders~
        Lines from x, y to x2, y2, and outlines of rectangles.
        #+begin_src ruby
          args.outputs.lines << { x: 0, y: 0, x2: 1280, y2: 720, r: 255 }
          args.outputs.borders << { x: 100, y: 100, w: 50, h: 50 }
        #+end_src
      DOCS
    end

    def docs_primitives
      <<~'DOCS'
        * ~args.outputs.primitives~
        Any kind of primitive, drawn in the order given; a Hash says its kind with ~primitive_marker~
        or by its keys (~path~ makes a sprite, ~text~ a label).
        #+begin_src ruby
          args.outputs.primitives << { x: 10, y: 10, w: 40, h: 40, path: :solid, r: 0, g: 255, b: 0 }
          args.outputs.primitives << { x: 60, y: 40, text: "ok" }
        #+end_src
      DOCS
    end

    def docs_render_targets
      <<~'DOCS'
        * Render targets
        ~args.outputs[:name]~ is an outputs of its own, drawn to a texture that sprites then use by
        its name as the path.
        #+begin_src ruby
          def tick args
            args.outputs[:tile].w = 32
            args.outputs[:tile].h = 32
            args.outputs[:tile].solids << { x: 0, y: 0, w: 32, h: 32, g: 200 }
            args.outputs.sprites << { x: 100, y: 100, w: 64, h: 64, path: :tile }
          end
        #+end_src
      DOCS
    end

    def docs_background_color
      <<~'DOCS'
        * ~args.outputs.background_color~
        The colour the frame is cleared to, as [r, g, b] or [r, g, b, a].
        #+begin_src ruby
          args.outputs.background_color = [30, 30, 60]
        #+end_src
      DOCS
    end

    def docs_screenshots
      <<~'DOCS'
        * Screenshots: ~args.outputs.screenshots~
        Push a rectangle and a file name; after the frame is drawn the engine writes that part of the
        screen as a PNG file into the game folder (folders are created). The rectangle is in canvas
        coordinates (the whole screen is ~{ x: 0, y: 0, w: 1280, h: 720 }~), whatever the window size.

        Surprise: the screenshot has a colour key. ~r~, ~g~, ~b~ pick a colour, ~angle~ is the tolerance
        (0 to 255) and ~a~ the alpha given to matching pixels. Without them the key is black with alpha
        0, so exactly black pixels come out transparent. Give ~a: 255~ to keep every pixel as it is.

        A screenshot that cannot be written gives no file and one warning in the log that names it and
        says why ("Could not write screenshot ../escape.png: ..."): a path that leaves the game folder, one
        under a file, an empty path or a name too long for the disk, a rectangle with no pixel on the
        screen (~w: 0, h: 0~, or off the canvas), a full disk. The game goes on. ~$fwx.take_screenshot~
        answers whether one is queued this tick.
        #+begin_src ruby
          def tick args
            args.outputs.solids << { x: 0, y: 0, w: 1280, h: 720, r: 0, g: 0, b: 0 }
            if args.inputs.keyboard.key_down.p
              args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "screenshots/shot.png", a: 255 }
            end
          end
        #+end_src
      DOCS
    end

    def docs_static_outputs
      <<~'DOCS'
        * Collections that stay: ~args.outputs.static_sprites~
        ~static_sprites~, ~static_solids~, ~static_labels~, ~static_lines~, ~static_borders~ and
        ~static_primitives~ are drawn every frame like the collections without ~static_~, but they are
        not emptied after the frame: what you push stays drawn until you take it out, or call
        ~clear~ on the collection (a reset empties them too). So push once, not every tick, or the
        collection grows by one copy a frame. The objects are read again each frame: change one and
        what is drawn changes with it.
        #+begin_src ruby
          def tick args
            unless args.state.sun
              args.state.sun = { x: 100, y: 600, w: 64, h: 64, path: "pixel", r: 255, g: 200, b: 0 }
              args.outputs.static_sprites << args.state.sun
            end
            args.state.sun.x += 1
            args.outputs.static_sprites.clear if args.inputs.keyboard.key_down.c
          end
        #+end_src
      DOCS
    end

    def docs_blendmode
      <<~'DOCS'
        * Blending: ~blendmode_enum~
        Every primitive (solids, sprites, labels, lines, borders) takes ~blendmode_enum~, how its
        colour combines with what is drawn below it: 0 none (its colour and alpha replace what is
        there), 1 alpha blending (the default), 2 additive (adds its colour: glows, lights, fire), 3
        modulate (multiplies what is below by its colour: shadows, tinting), 4 multiply. Any other
        value counts as 1.
        #+begin_src ruby
          def tick args
            args.outputs.background_color = [0, 0, 0]
            args.outputs.solids << { x: 100, y: 100, w: 200, h: 200, r: 255, g: 0, b: 0 }
            # Red plus green, added: where they overlap it is yellow.
            args.outputs.solids << { x: 200, y: 200, w: 200, h: 200, r: 0, g: 255, b: 0, blendmode_enum: 2 }
          end
        #+end_src
      DOCS
    end

    def docs_render_target_clear
      <<~'DOCS'
        * Render targets that keep their drawing: ~clear_before_render~
        A render target is cleared to its ~background_color~ before a frame draws into it. Set
        ~args.outputs[:name].clear_before_render = false~ and it keeps what earlier frames drew: what
        you push now goes on top. That makes trails and paint programs, or draws a costly background
        once. ~args.outputs[:name].set(w: 320, h: 180, clear_before_render: false)~ sets the size and
        the switch together. The screen itself is always cleared.
        #+begin_src ruby
          def tick args
            canvas = args.outputs[:canvas]
            canvas.set(w: 1280, h: 720, clear_before_render: false)
            # Each tick adds one dot; the earlier ones stay.
            canvas.solids << { x: args.inputs.mouse.x, y: args.inputs.mouse.y, w: 4, h: 4, r: 255, g: 255, b: 255 }
            args.outputs.sprites << { x: 0, y: 0, w: 1280, h: 720, path: :canvas }
          end
        #+end_src
      DOCS
    end

    def docs_object_sprites
      <<~'DOCS'
        * Sprites from your own classes: ~attr_sprite~
        ~args.outputs.sprites~ takes objects of your own classes besides Hashes. Write ~attr_sprite~
        in the class: it adds the sprite's accessors (~x~, ~y~, ~w~, ~h~, ~path~, ~angle~, ~r~, ~g~,
        ~b~, ~a~, ~tile_x~ ... ~blendmode_enum~, ~anchor_x~, ~anchor_y~), and the engine reads the
        instance variables directly, without calling methods. Set at least ~@x~, ~@y~, ~@w~, ~@h~ and
        ~@path~; the others take their defaults while nil.

        An object without ~attr_sprite~ is read through its methods. It then needs every one of ~x~,
        ~y~, ~w~, ~h~, ~path~, ~angle~, ~a~, ~r~, ~g~, ~b~, ~tile_x~, ~tile_y~, ~tile_w~, ~tile_h~,
        ~flip_horizontally~, ~flip_vertically~, ~angle_anchor_x~, ~angle_anchor_y~, ~source_x~,
        ~source_y~, ~source_w~, ~source_h~, ~blendmode_enum~, ~anchor_x~, ~anchor_y~,
        ~scale_quality_enum~ and ~blendmode~ (answering nil for a default): a missing one is a
        method-missing error that names it (for example ":angle method missing on ~Star~").
        #+begin_src ruby
          class Star
            attr_sprite

            def initialize x, y
              @x = x
              @y = y
              @w = 16
              @h = 16
              @path = "pixel"
              @r = 255
              @g = 220
              @b = 0
            end
          end

          def tick args
            args.outputs.sprites << Star.new(100, 100)
            args.outputs.sprites << Star.new(200, 150)
          end
        #+end_src
      DOCS
    end
  end

  class Outputs
    extend Docs
    extend OutputsDocs
  end
end
