# Open and strict entities, made as a game makes them, drawn in each
# collection: one 40x40 square of its own colour apiece, in a row at y 500.
# The static ones are pushed once; one screenshot on tick 5, then quit.
def square(args, kind, x, r, g, b, extra = {})
  values = { x: x, y: 500, w: 40, h: 40, path: 'pixel', r: r, g: g, b: b }.merge(extra)
  kind == :open ? args.state.new_entity(:square, values) : args.state.new_entity_strict(:"square_#{x}", values)
end

def tick args
  if args.tick_count == 0
    args.outputs.static_sprites << square(args, :open, 300, 0, 255, 0)
    args.outputs.static_sprites << square(args, :strict, 400, 255, 255, 0)
  end
  args.outputs.sprites << square(args, :open, 100, 0, 0, 255)
  args.outputs.sprites << square(args, :strict, 200, 255, 0, 0)
  args.outputs.primitives << square(args, :open, 500, 0, 255, 255, primitive_marker: :sprite)
  args.outputs.primitives << square(args, :strict, 600, 255, 0, 255, primitive_marker: :sprite)
  args.outputs.solids << square(args, :open, 700, 128, 0, 0)
  args.outputs.solids << square(args, :strict, 800, 0, 128, 0)
  args.outputs.primitives << square(args, :open, 900, 0, 0, 128, primitive_marker: :solid)
  args.outputs.primitives << square(args, :strict, 1000, 128, 128, 0, primitive_marker: :solid)
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: 'shot.png', a: 255 } if args.tick_count == 5
  $fwx.request_quit if args.tick_count >= 10
end
