# Adds 1 to args.state.score, which is never set, on every tick and writes
# what each tick got to result.txt, ending at the first error. With
# hash_state.txt beside it, boot makes args.state a plain Hash.
def boot args
  args.state = {} if $fwx.read_file('hash_state.txt')
end

def finish(results)
  $done = true
  $fwx.write_file('result.txt', results.join("\n") + "\n")
  $fwx.request_quit
end

def tick args
  return if $done

  $results ||= []
  n = Kernel.tick_count
  puts "nil punning tick #{n}"
  begin
    $results << "#{n}: #{(args.state.score + 1).inspect}"
  rescue => e
    $results << "#{n}: raised #{e.message.lines.first(2).map(&:strip).join(' ')}"
    return finish($results)
  end
  finish($results) if n >= 9
end
