# Switches the accessibility emulation on over two labels and a button, and
# writes what the game itself saw of the inputs in each tick that had any to
# seen.txt ("<tick> fact ..."), the emulation's focus to focus.txt and the
# tick to tick.txt; ready.txt appears at tick 30.
def tick args
  $fwx.a11y_enable! if args.state.tick_count == 0
  args.outputs.a11y[:first] = { x: 100, y: 500, w: 200, h: 50, a11y_text: 'First', a11y_trait: :label }
  args.outputs.a11y[:second] = { x: 400, y: 500, w: 200, h: 50, a11y_text: 'Second', a11y_trait: :label }
  args.outputs.a11y[:go] = { x: 100, y: 200, w: 200, h: 100, a11y_text: 'Go', a11y_trait: :button }
  inputs = args.inputs
  mouse = inputs.mouse
  tick = args.state.tick_count
  facts = []
  facts << 'key' unless inputs.keyboard.key_down.truthy_keys.empty? && inputs.keyboard.key_held.truthy_keys.empty?
  facts << "activated=#{inputs.a11y[:activated_id]}" if inputs.a11y[:activated]
  facts << "click=#{mouse.click.x.to_i},#{mouse.click.y.to_i}" if mouse.click
  facts << "release=#{mouse.up.x.to_i},#{mouse.up.y.to_i}" if mouse.up
  $fwx.append_file('seen.txt', "#{tick} #{facts.join(' ')}\n") unless facts.empty?
  $fwx.write_file('focus.txt', "#{$fwx.a11y_emulation.current_element_key}\n")
  $fwx.write_file('tick.txt', "#{tick}\n")
  $fwx.write_file('ready.txt', "#{tick}\n") if tick == 30
end
