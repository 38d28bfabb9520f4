# Sourced by the benchmarks: nginx on 127.0.0.1 with a private configuration.
#
# start_nginx LOCATION starts nginx on an OS-chosen free port, its
# configuration, pid file, logs and temporary folders under $WORK/nginx (whose
# logs/ and tmp/ folders exist), serving $WORK/www/ under LOCATION ("/pkg/"),
# without any rate limit. Needs WORK and NGINX; sets N (the nginx folder),
# PORT and NGINX_PID (the caller stops it at exit).
start_nginx() {
  local location=$1
  PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  N="$WORK/nginx"
  cat >"$N/nginx.conf" <<EOF
worker_processes 4;
pid $N/nginx.pid;
error_log $N/logs/error.log warn;
events { worker_connections 1024; }
http {
  log_format bench '\$connection \$status \$body_bytes_sent \$request_uri';
  access_log $N/logs/access.log bench;
  client_body_temp_path $N/tmp/body;
  proxy_temp_path $N/tmp/proxy;
  fastcgi_temp_path $N/tmp/fastcgi;
  uwsgi_temp_path $N/tmp/uwsgi;
  scgi_temp_path $N/tmp/scgi;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$PORT;
    location $location { alias $WORK/www/; }
  }
}
EOF
  "$NGINX" -p "$N" -e "$N/logs/error.log" -c "$N/nginx.conf" -g 'daemon off;' &
  NGINX_PID=$!
  for _ in $(seq 1 100); do
    if curl -s -o /dev/null "http://127.0.0.1:$PORT${location}nothing" 2>/dev/null; then break; fi
    kill -0 "$NGINX_PID" 2>/dev/null || { cat "$N/logs/error.log" >&2; exit 1; }
    sleep 0.05
  done
  echo "nginx $($NGINX -v 2>&1 | sed 's/.*\///') on 127.0.0.1:$PORT (pid $NGINX_PID)"
}
