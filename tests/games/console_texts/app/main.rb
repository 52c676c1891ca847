# Types console commands as a developer would (the README's docs_classes
# among them), asks for the texts the engine shows a developer, writes
# those to texts.txt and quits.
def run_console(command)
  $fwx.console.current_input_str = command
  $fwx.console.eval_the_set_command
end

def tick args
  return unless Kernel.tick_count == 1

  run_console 'docs_classes'
  run_console 'docs_search "tick_count"'
  $fwx.console.try_search_docs(ArgumentError.new("'distance': wrong number of arguments (given 1, expected 2)"))
  $fwx.write_file('texts.txt', [Kernel.docs_puts, $fwx.framerate_get_diagnostics].join("\n----\n"))
  $fwx.request_quit
end
