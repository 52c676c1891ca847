# Exports the engine's documentation once the game runs; the developer
# server (switched on from the command line) then serves /docs.html, and
# /game/quit ends the game.
def tick args
  args.inputs.http_requests.each do |req|
    next unless req.uri == '/game/quit'

    req.respond(200, 'bye', { 'Content-Type' => 'text/plain' })
    $fwx.request_quit
  end
  return unless Kernel.tick_count == 1

  Kernel.export_docs!
  $fwx.write_file_root('docs_exported.txt', 'yes')
end
