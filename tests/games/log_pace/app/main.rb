# Logs numbered lines each tick, as many as lines.txt says (2000 when it is
# missing), so that a test can tell every line reached the log file, in
# order, and which of them standard output showed. Marks its 120th and
# 600th ticks with files, and print.txt, when present, names a way of
# writing to standard output that the game also uses each tick.
PAD = 'y' * 20

def tick args
  state = args.state
  state.lines ||= ($fwx.read_file('lines.txt') || '2000').to_i
  state.print_with ||= ($fwx.read_file('print.txt') || 'none').strip
  t = Kernel.tick_count
  n = state.lines
  i = 0
  while i < n
    $fwx.log_info("L#{t}:#{i}:#{PAD}")
    i += 1
  end
  case state.print_with
  when 'print' then print("P#{t}\n")
  when 'stdout' then $stdout.write("P#{t}\n")
  when 'log_red' then log_red("R#{t}")
  when 'log_print' then log_print("Q#{t}\n")
  end
  $fwx.write_file('early.txt', 'early') if t == 120
  $fwx.write_file('late.txt', 'late') if t == 600
end

def shutdown args
  $fwx.write_file('shutdown.txt', "shut down after tick #{Kernel.tick_count}")
end
