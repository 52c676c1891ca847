# One primitive of each record kind, every tick, in a known order.
def tick args
  args.outputs.background_color = [12, 34, 56]
  args.outputs.solids << { x: 1, y: 2, w: 3, h: 4, r: 10, g: 20, b: 30 }
  args.outputs.sprites << { x: 5, y: 6, w: 7, h: 8, path: 'sprites/hero.png' }
  args.outputs.sprites << { x: 19, y: 20, x2: 21, y2: 22, x3: 23, y3: 24, source_x3: 0, r: 70 }
  args.outputs.labels << { x: 9, y: 10, text: 'score', r: 40 }
  args.outputs.lines << { x: 11, y: 12, x2: 13, y2: 14, g: 50 }
  args.outputs.borders << { x: 15, y: 16, w: 17, h: 18, b: 60 }
  args.outputs.sprites << { x: 0, y: 0, w: 1, h: 1, a: 0 }
  $fwx.request_quit if args.state.tick_count >= 30
end
