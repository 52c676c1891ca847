# Holds a little state for the completion route to walk, and answers
# /game/ itself: the score once the state is set, a probe that only code
# run by the game would set, and the quit.
PLAIN = { 'Content-Type' => 'text/plain' }.freeze

def tick args
  args.state.player ||= { hp: 1, name: 'a' }
  args.state.marks ||= { '<i>m</i>' => 1 }
  args.state.score ||= 5
  args.state.count ||= 1
  args.state.hero ||= args.state.new_entity(:hero, hp: 3)
  args.inputs.http_requests.each do |req|
    case req.uri
    when '/game/ready' then req.respond(200, args.state.score.to_s, PLAIN)
    when '/game/probe' then req.respond(200, $probe.inspect, PLAIN)
    when '/game/quit' then $fwx.request_quit
    end
  end
end
