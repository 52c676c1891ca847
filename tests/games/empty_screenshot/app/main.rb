# Draws nothing; takes one screenshot of the whole canvas, then quits.
def tick args
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: 'empty.png', a: 255 } if args.tick_count == 5
  $fwx.request_quit if args.tick_count >= 10
end
