# Answers the interpreter once got wrong: Integers past 2**53 sorted, a
# Hash of more than 16 Struct keys, a negative Float zero-padded; and a
# file past the compiler's limit of local variables, whose load says so.
Cell = Struct.new(:x, :y)

def tick args
  scores = [1700000000123456791, 1700000000123456789, 1700000000123456790]
  puts "sorted: #{scores.sort.inspect}"
  puts "minmax: #{[scores[2], scores[1]].minmax.inspect}"
  grid = {}
  20.times { |i| grid[Cell.new(i, 0)] = i }
  puts "cell 7: #{grid[Cell.new(7, 0)].inspect}"
  puts "cells found: #{(0...20).count { |i| grid[Cell.new(i, 0)] == i }}"
  puts "formatted: #{format('%05.1f', -0.5)} #{'%07.2f' % -12.25}"
  begin
    require 'app/many_locals.rb'
  rescue Exception => e
    puts "limit: #{e.message.lines.find { |l| l.include?('too many') }.to_s.strip}"
  end
  $fwx.request_quit
end
