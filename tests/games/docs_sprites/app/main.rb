# The sprite keys and the label rules the documentation gives, drawn on
# black: a 2x2 image (red, green on top; blue, white below) at 100x100
# squares along y 300..400, two rotated bars, two labels in a font that
# does not exist; a screenshot at tick 5, quit at tick 10.
QUAD = 'sprites/quadrants.png'

def square(x, keys = {})
  { x: x, y: 300, w: 100, h: 100, path: QUAD }.merge(keys)
end

def tick args
  args.outputs.background_color = [0, 0, 0]
  args.outputs.sprites << square(50)
  args.outputs.sprites << square(200, source_x: 0, source_y: 0, source_w: 1, source_h: 1)
  args.outputs.sprites << square(350, tile_x: 0, tile_y: 0, tile_w: 1, tile_h: 1)
  args.outputs.sprites << square(500, flip_horizontally: true)
  args.outputs.sprites << square(650, flip_vertically: true)
  args.outputs.solids << { x: 800, y: 300, w: 100, h: 100, r: 255, g: 0, b: 0 }
  args.outputs.sprites << square(800, blendmode_enum: 2)
  # 100x50 bars turned 90 degrees: about their bottom left corner, and
  # about their centre (the default).
  args.outputs.sprites << { x: 200, y: 500, w: 100, h: 50, path: 'pixel', angle: 90, angle_anchor_x: 0, angle_anchor_y: 0 }
  args.outputs.sprites << { x: 600, y: 500, w: 100, h: 50, path: 'pixel', angle: 90 }
  args.outputs.labels << { x: 10, y: 100, text: "a\nb", font: 'fonts/none.ttf', r: 255, g: 255, b: 255 }
  args.outputs.labels << { x: 10, y: 150, text: 'ab', font: 'fonts/none.ttf', r: 255, g: 255, b: 255 }
  if Kernel.tick_count == 5
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: 'shot.png', a: 255 }
  end
  $fwx.request_quit if Kernel.tick_count == 10
end
