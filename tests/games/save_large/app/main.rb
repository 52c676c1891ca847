# A state of over a million values: distinct Strings (with escapes),
# Floats and Integers past 32 bits, nested Hashes and Arrays, and a String
# of 600,000 characters. Plain: saves it and quits. With check.txt: loads
# the save, writes to result.txt whether each part came back equal, and
# quits.
def expected_state
  {
    strs: Array.new(250_000) { |i| "v#{i}\n\"\\\#{#{i}}\u00e9" },
    floats: Array.new(250_000) { |i| i * 1.1 + 0.000001 },
    ints: Array.new(250_000) { |i| 2**40 + i * 7919 },
    nest: Array.new(50_000) { |i| { a: i, "k#{i}" => [i.to_f / 3, { c: "x#{i}", d: [-(2**62) + i, nil, true] }] } },
    long: 'y' * 600_000
  }
end

def tick args
  return if $done

  $done = true
  if $fwx.read_file('check.txt')
    $fwx.load_state
    result = expected_state.map { |k, v| "#{k}=#{args.state[k] == v}" }
    $fwx.write_file('result.txt', "#{result.join(' ')}\n")
  else
    expected_state.each { |k, v| args.state[k] = v }
    $fwx.write_file('result.txt', "saved=#{$fwx.save_state ? true : false}\n")
  end
  $fwx.request_quit
end
