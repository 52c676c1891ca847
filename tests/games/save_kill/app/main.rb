# Plain: saves a small state (score 12) and quits. With big.txt: builds a
# state whose text is about 5 MB and saves it every tick until it is
# killed. With check.txt: loads the save, writes its score to loaded.txt
# and quits.
def tick args
  return if $done

  if $fwx.read_file('check.txt')
    $fwx.load_state
    $fwx.write_file('loaded.txt', "#{args.state.score}\n")
    $done = true
    $fwx.request_quit
  elsif $fwx.read_file('big.txt')
    args.state.score = 99
    args.state.blob ||= Array.new(5_000) { |i| 'x' * 1000 + i.to_s }
    $fwx.save_state
  else
    args.state.score = 12
    $fwx.save_state
    $done = true
    $fwx.request_quit
  end
end
