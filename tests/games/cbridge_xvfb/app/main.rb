# Writes what args.inputs shows in each tick that has something to show to
# typed.txt ("<tick> fact fact ..."), the focus flags to focus.txt and the
# current tick to tick.txt; ready.txt appears at tick 30. Runs until the
# platform asks it to quit, and says so in shutdown.txt.
def tick args
  inputs = args.inputs
  keys = inputs.keyboard
  mouse = inputs.mouse
  tick = args.state.tick_count
  facts = []
  facts << 'down_a' if keys.key_down.a
  facts << 'held_a' if keys.key_held.a
  facts << 'up_a' if keys.key_up.a
  facts << "text=#{inputs.text.join}" unless inputs.text.empty?
  facts << "moved=#{mouse.x},#{mouse.y}" if mouse.moved
  facts << "click=#{mouse.click.x},#{mouse.click.y}" if mouse.click
  facts << 'held_left' if mouse.held
  facts << "release=#{mouse.up.x},#{mouse.up.y}" if mouse.up
  facts << "wheel=#{mouse.wheel[:x]},#{mouse.wheel[:y]}" if mouse.wheel
  $fwx.append_file('typed.txt', "#{tick} #{facts.join(' ')}\n") unless facts.empty?
  $fwx.write_file('focus.txt', "#{keys.has_focus} #{mouse.has_focus}\n")
  $fwx.write_file('tick.txt', "#{tick}\n")
  $fwx.write_file('ready.txt', "#{tick}\n") if tick == 30
end

def shutdown args
  $fwx.write_file('shutdown.txt', "#{args.state.tick_count} #{$fwx.quit_requested?}\n")
end
