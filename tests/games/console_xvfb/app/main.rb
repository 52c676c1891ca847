# The console under real keys and clicks. Every tick rewrites state.txt with
# what the console shows ("<tick> visible=... slide=... evals=... cursor=...
# offset=... log=... page=... menu=... text=<the prompt's text>"), and
# menu.txt with the buttons drawn this tick ("text|x|y|w|h" a line); keys.txt
# gets "<tick> d:<name> h:<name> u:<name> ..." for each tick in which the
# game's keyboard reports keys down, held or up, offsets.txt "<tick> <offset>" whenever the log offset changed.
# ready.txt appears at tick 30. args.state holds exit, srand and p (with q). The clipboard holds "PASTED" and the prompt
# a command that counts its evaluations in $evals. A prompt.txt the test writes becomes the prompt's text (and goes);
# a command.txt, the command the engine puts in the prompt (set_command_silent).
def tick args
  c = args.fwx.console
  t = args.state.tick_count
  if t == 0
    $fwx.ffi_misc.setclipboard('PASTED')
    c.set_command_silent('$evals = ($evals || 0) + 1')
    # Properties named as Kernel's functions, for completion to read.
    args.state.exit = 1
    args.state.srand = 2
    args.state.p = FWX::OpenEntity.new
    args.state.p.q = 3
  end
  command = $fwx.read_file('command.txt')
  if command
    c.set_command_silent(command.chomp)
    $fwx.delete_file('command.txt')
  end
  prompt_text = $fwx.read_file('prompt.txt')
  if prompt_text
    c.prompt.current_input_str = prompt_text.chomp
    $fwx.delete_file('prompt.txt')
  end
  kb = args.inputs.keyboard
  keys = kb.key_down.truthy_keys.map { |k| "d:#{k}" } + kb.key_held.truthy_keys.map { |k| "h:#{k}" } +
         kb.key_up.truthy_keys.map { |k| "u:#{k}" }
  $fwx.append_file('keys.txt', "#{t} #{keys.join(' ')}\n") unless keys.empty?
  if c.log_offset != $last_offset
    $last_offset = c.log_offset
    $fwx.append_file('offsets.txt', "#{t} #{c.log_offset}\n")
  end
  p = c.prompt
  page = (args.grid.h - 4).idiv(c.font_style.line_height_px)
  $fwx.write_file('state.txt', "#{t} visible=#{c.visible?} slide=#{format('%.3f', c.slide_progress)} " \
                               "evals=#{$evals.to_i} cursor=#{p.cursor_position} offset=#{c.log_offset} " \
                               "log=#{c.log.length} page=#{page} menu=#{c.menu.shown?} " \
                               "counter=#{args.state.counter.inspect} " \
                               "mouse=#{args.inputs.mouse.x},#{args.inputs.mouse.y} text=#{p.current_input_str}\n")
  out = args.outputs.reserved
  buttons = out.select { |b| b.is_a?(Hash) && b[:primitive_marker] == :border }.map do |b|
    words = out.select do |l|
      l.is_a?(Hash) && l[:size_enum] == -3 && l[:y] > b[:y] && l[:y] < b[:y] + b[:h] && l[:x] > b[:x] &&
        l[:x] < b[:x] + b[:w]
    end
    "#{words.map { |l| l[:text] }.join(' ')}|#{b[:x]}|#{b[:y]}|#{b[:w]}|#{b[:h]}\n"
  end
  $fwx.write_file('menu.txt', buttons.join)
  $fwx.write_file('ready.txt', "#{t}\n") if t == 30
end
