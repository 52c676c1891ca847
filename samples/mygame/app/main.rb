# The sample game: a label that follows the tick count and a box that
# bounces between the edges of the screen.
def tick args
  args.state.x ||= 640
  args.state.dx ||= 4
  args.state.x += args.state.dx
  args.state.dx = -args.state.dx if args.state.x < 0 || args.state.x > 1180

  args.outputs.background_color = [30, 34, 48]
  args.outputs.labels << { x: 640, y: 600, text: "Hello from Fenwhistle", size_enum: 6,
                           alignment_enum: 1, r: 240, g: 240, b: 240 }
  args.outputs.labels << { x: 640, y: 540, text: "tick #{Kernel.tick_count}",
                           alignment_enum: 1, r: 200, g: 200, b: 200 }
  args.outputs.solids << { x: args.state.x, y: 300, w: 100, h: 100, r: 90, g: 170, b: 250 }
end
