# Leaves /whistle/ and the static pages to the engine's dispatcher and
# answers /game/ itself: the tick count (a reset restarts it), the version
# app/other.rb set (a code update and hot reload change it), those of two
# files whose names need escaping in a URL, and the quit.
require 'app/other.rb'
require 'app/my file.rb'
require 'app/été.rb'

PLAIN = { 'Content-Type' => 'text/plain' }.freeze

def tick args
  puts 'api_game is ticking' if Kernel.global_tick_count == 2
  args.inputs.http_requests.each do |req|
    case req.uri
    when '/game/tick_count' then req.respond(200, Kernel.tick_count.to_s, PLAIN)
    when '/game/other' then req.respond(200, $other_version.to_s, PLAIN)
    when '/game/blank' then req.respond(200, $blank_version.to_s, PLAIN)
    when '/game/accent' then req.respond(200, $accent_version.to_s, PLAIN)
    when '/game/probe' then req.respond(200, $probe.inspect, PLAIN)
    when '/game/quit' then $fwx.request_quit
    end
  end
end
