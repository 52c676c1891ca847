# Answers the developer server's requests under /game/ itself and leaves the
# rest to the dispatcher: echoes of what arrived, ticks counted, random
# numbers drawn beside requests, and the quit, reboot and dispatcher swap
# the server tests drive, and requests the game lets go of unanswered.

# A dispatcher that answers nothing, so that requests stay with Ruby.
class NullApi
  def tick(args); end
end

PLAIN = { 'Content-Type' => 'text/plain' }.freeze

def answer(req)
  case req.uri
  when '/game/headers' then req.respond(200, req.headers.inspect, PLAIN)
  when '/game/raw' then req.respond(200, req.raw_body, { 'Content-Type' => 'application/octet-stream' })
  when '/game/body' then req.respond(200, req.body, { 'Content-Type' => 'application/octet-stream' })
  when '/game/twice'
    req.respond(200, 'first', PLAIN)
    req.respond(500, 'second', PLAIN)
  when '/game/seen' then req.respond(200, $seen.join("\n"), PLAIN)
  when '/game/ticks' then req.respond(200, "#{$ticks}", PLAIN)
  when '/game/rand_start'
    srand(4242)
    $draws = []
    req.respond(200, 'ok', PLAIN)
  when '/game/rand_check'
    reference = Random.new(4242)
    same = $draws.all? { |d| d == reference.rand(1_000_000) }
    req.respond(200, "#{same ? 'same' : 'differ'} #{$draws.length}", PLAIN)
  when '/game/null_api'
    $fwx.instance_variable_set(:@api, NullApi.new)
    req.respond(200, 'ok', PLAIN)
  when '/game/reboot'
    $fwx.reboot
    req.respond(200, 'rebooting', PLAIN)
  when '/game/bad_header'
    # Refused before anything is sent; the game carries on without it.
    begin
      req.respond(200, 'split', { 'X-Split' => "a\r\n\r\n<html>" })
    rescue TypeError => e
      $refused = e.message
    end
    $collect_at = $ticks + 2
  when '/game/dropped'
    # Let go of without an answer.
    $fwx.instance_variable_get(:@http_requests).delete(req)
    $collect_at = $ticks + 2
  when '/game/refused' then req.respond(200, $refused.to_s, PLAIN)
  when '/game/tick_ms_0', '/game/tick_ms_50'
    # Each tick takes at least this long from now on: a slower tick rate.
    $tick_ms = req.uri.split('_').last.to_i
    req.respond(200, 'ok', PLAIN)
  when '/game/quit'
    # Left unanswered: the quit's own business.
    $fwx.request_quit
  end
end

def tick args
  started = Time.now.to_f
  $ticks = ($ticks || 0) + 1
  $seen ||= []
  $draws << rand(1_000_000) if $draws
  # Once no tick holds a let-go request any more, the collector answers it.
  if $collect_at && $ticks >= $collect_at
    GC.start
    $collect_at = nil
  end
  args.inputs.http_requests.each do |req|
    $seen << req.uri
    answer(req)
  end
  nil while $tick_ms && (Time.now.to_f - started) * 1000 < $tick_ms
end
