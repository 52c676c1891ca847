# The console's menu and button in the mode the game runs in (development,
# or production with --production). The console shows at tick 1; at tick 70
# modes.txt gets the menu's button texts, one a line, then a line
# "button=" with what console_button_primitive answers (nil while the
# console shows); at tick 72, with the console hidden again, a line
# "hidden_button=" with its answer then. Then the game quits.
def tick args
  c = args.fwx.console
  t = args.state.tick_count
  c.show if t == 1
  if t == 70
    labels = args.outputs.reserved.select { |p| p.is_a?(Hash) && p[:size_enum] == -3 }.map { |p| p[:text] }
    $fwx.write_file('modes.txt', "#{c.menu.buttons.map { |b| b[:text] }.join("\n")}\n" \
                                 "labels=#{labels.join(' ')}\nbutton=#{$fwx.console_button_primitive.inspect}\n")
    c.hide
  end
  $fwx.append_file('modes.txt', "hidden_button=#{$fwx.console_button_primitive.inspect}\n") if t == 72
  $fwx.request_quit if t == 74
end
