# Draws one of each primitive kind and asks for a screenshot on each of the
# ticks 10 to 20 (one file per tick), then quits.
def tick args
  n = args.tick_count
  args.outputs.solids << { x: 10, y: 20, w: 50, h: 30, r: 255, g: 0, b: 0 }
  args.outputs.borders << { x: 100, y: 100, w: 50, h: 40, r: 0, g: 0, b: 255 }
  args.outputs.lines << { x: 300, y: 100, x2: 400, y2: 100, r: 0, g: 128, b: 0 }
  args.outputs.sprites << { x: 500, y: 100, w: 40, h: 40, path: 'sprites/texels4x4.png' }
  # A solid without w and h is a triangle.
  args.outputs.solids << { x: 700, y: 100, x2: 800, y2: 100, x3: 700, y3: 200, r: 0, g: 255, b: 0 }
  args.outputs.labels << { x: 900, y: 400, text: 'Shot', size_px: 40, r: 0, g: 0, b: 0 }
  if n >= 10 && n <= 20
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/tick_#{n}.png", a: 255 }
  end
  # A region inside the red solid: one colour only.
  args.outputs.screenshots << { x: 20, y: 25, w: 10, h: 10, path: 'shots/red_region.png', a: 255 } if n == 10
  $fwx.request_quit if n >= 30
end
