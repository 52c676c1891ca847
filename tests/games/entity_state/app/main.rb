# Keeps args.state across ticks, saves it, spoils it, loads it back, and
# writes what it loaded to result.txt.
def tick args
  args.state.x ||= 640
  args.state.bunnies ||= []
  if args.state.bunnies.length < 3
    args.state.bunnies << args.state.new_entity(:bunny, { n: args.state.bunnies.length })
  end
  args.state.x += 1 if args.state.x < 650
  return unless args.state.x == 650

  $fwx.save_state
  args.state.x = 0
  args.state.bunnies = nil
  $fwx.load_state
  bunnies = args.state.bunnies
  $fwx.write_file('result.txt', "loaded #{args.state.x} #{bunnies.length} #{bunnies[2].is_a?(FWX::OpenEntity)}")
  $fwx.request_quit
end
